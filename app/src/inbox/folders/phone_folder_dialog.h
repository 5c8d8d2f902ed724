#pragma once

#include "widgets/modal_overlay.h"

#include <QVariant>

class FolderPanel;
class QVariantAnimation;

// The folder panel as a phone opens it: a dialog along the left edge, 86 % of
// the window's width but at most 340, over a scrim at 38 % that slides in
// over 160 ms (ease-out cubic in, ease-in cubic out). A click on the scrim or
// Escape closes it with nothing.
class PhoneFolderDialog : public ModalOverlay
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 160;
    static constexpr int kMaxWidth = 340;
    static constexpr double kWidthFraction = 0.86;
    static constexpr double kScrimOpacity = 0.38;

    explicit PhoneFolderDialog(FolderPanel* panel, QWidget* parent = nullptr);

    FolderPanel* panel() const { return m_panel; }
    QRect cardGeometry() const override;
    // Slides out, then closes the route with `result`.
    void closeWith(std::optional<QVariant> result);
    void dismiss() override { closeWith(std::nullopt); }
    QVariantAnimation* slide() const { return m_slide; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress() const;

    FolderPanel* m_panel;
    QVariantAnimation* m_slide = nullptr;
    bool m_closing = false;
    std::optional<QVariant> m_result;
};
