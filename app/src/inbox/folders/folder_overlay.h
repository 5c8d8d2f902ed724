#pragma once

#include "inbox/folders/folder_panel.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The folder panel laid over the inbox's list area: a scrim that darkens to
// 30 % and a 378 px panel that slides in from the left over 160 ms. The
// animation value (0 closed … 1 open) drives both; at rest at 0 the overlay
// is hidden.
class FolderOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDurationMs = 160;

    // Lies over `area` (its parent) and follows its size.
    explicit FolderOverlay(QWidget* area);

    // Open or opening.
    bool isOpenOrOpening() const;
    // The panel counts as open whenever the animation is not at rest at 0.
    bool isClosed() const;
    double value() const { return m_value; }

    // Runs the animation forward, building the panel when it is not there.
    void open(FolderPanelInputs inputs);
    // Passes new inputs to a panel on screen.
    void setInputs(FolderPanelInputs inputs);
    // Runs the animation back to 0; completes when it is there.
    QCoro::Task<> close();

    FolderPanel* panel() const { return m_panel; }

signals:
    void panelCreated(FolderPanel* panel);
    void scrimClicked();
    void valueChanged();
    void closedFully();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(double value);

    QPointer<FolderPanel> m_panel;
    QVariantAnimation* m_animation;
    double m_value = 0;
    double m_target = 0;
};
