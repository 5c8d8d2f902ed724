#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class DesktopRail;
class InboxScreen;

// A page that puts a copy of the inbox's rail beside another screen (the
// triage screen on the desktop), so that the rail's buttons stay usable:
// the triage button in its back form closes the page, and every other button
// first closes the page, then does its job in the inbox.
class BesideRailPage : public QWidget
{
    Q_OBJECT

public:
    // `record` keeps the inbox action to run once the page has closed.
    using Record = std::function<void(std::function<void()> action)>;

    BesideRailPage(InboxScreen* inbox, QWidget* screen, Record record, QWidget* parent = nullptr);

    DesktopRail* rail() const { return m_rail; }
    QWidget* screen() const { return m_screen; }

    // Closes the topmost page of the inbox's navigator: this one.
    void close();
    // Records `action` for after the page, then closes it.
    void back(std::function<void()> action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followInbox();

    QPointer<InboxScreen> m_inbox;
    DesktopRail* m_rail;
    QWidget* m_screen;
    Record m_record;
};
