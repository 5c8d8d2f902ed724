#pragma once

#include "settings/account_sheet_inputs.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVariantAnimation;

enum class SettingsPage { main, preferences };

// The settings sheet: the accounts with switch, add, reconnect and remove,
// the unified inbox switch, and the preferences page with notifications,
// read receipts and the palette chooser. It keeps no copy of any setting:
// every change goes to its store or the host, and the sheet rebuilds when
// those notify.
class AccountSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 260;

    explicit AccountSheet(AccountSheetInputs inputs, QWidget* parent = nullptr);

    SettingsPage page() const { return m_page; }
    // Shows `page`, sliding it in.
    void open(SettingsPage page);
    // The summary under the Preferences row.
    QString preferencesSummary() const;
    // The page on screen (tests).
    QWidget* currentPage() const { return m_current; }

    QSize sizeHint() const override { return {520, 760}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool holdsFocus() const;
    // Gives the focus to the widget of that name on `page`, else its first one Tab reaches.
    void focusPage(QWidget* page, const QString& objectName);
    void scheduleRebuild();
    void rebuild();
    QWidget* buildPage(SettingsPage page);
    QWidget* buildMain();
    QWidget* buildPreferences();
    QWidget* pageFrame(QWidget* header, QWidget* body);
    void placePages(double progress);

    AccountSheetInputs m_inputs;
    SettingsPage m_page = SettingsPage::main;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    bool m_forward = true;
    bool m_rebuildScheduled = false;
    QVariantAnimation* m_slide;
};
