#pragma once

#include "calendar/calendar_list.h"
#include "calendar/event_editor_times.h"
#include "calendar/quick_add.h"
#include "models/calendar_models.h"
#include "models/mail_models.h"
#include "widgets/mail_menu.h"
#include "widgets/painted_icon.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CalendarController;
class Clock;
class ContactSuggestions;
class EditorBox;
class EventEditorWhen;
class FilledButton;
class GlyphButton;
class MailMenuButton;
class QLabel;
class QLineEdit;
class QTextEdit;
class QScrollArea;
class RecipientField;
class RecipientLine;
class ToastHost;

// An account the editor can create events in: its id as the calendar
// controller knows it, and the text shown for it.
using EventEditorAccount = CalendarAccountEntry;

// What the opener hands the editor.
struct EventEditorInputs
{
    QList<EventEditorAccount> accounts;  // never empty
    CalendarController* controller = nullptr;
    std::function<QCoro::Task<QList<MailContact>>()> loadContacts;
    std::optional<Timestamp> start;  // the chosen slot; none: the next half hour
    std::optional<QString> accountId;  // none: the first account's
    Clock* clock = nullptr;  // the system clock when null
};

// The "New event" card: one title line read by quick add as it is typed,
// the date and time controls, guests, Meet, location, description,
// calendar and colour. Saving closes the card at once and hands the draft
// to the controller's create; the outcome is a toast on the opener's screen.
class EventEditor : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kInset = 24;
    // The title line on a phone: its size, and the least it shrinks to for its hint.
    static constexpr double kPhoneTitleSize = 21;
    static constexpr double kPhoneTitleMinSize = 16;
    static constexpr int kIconColumn = 42;
    // Where the row texts start: the guests field sets its text this far
    // into its column, and Meet, location and description follow it.
    static constexpr int kTextColumn = kIconColumn + 6;

    EventEditor(EventEditorInputs inputs, QPointer<ToastHost> toasts, QWidget* parent = nullptr);
    ~EventEditor() override;

    // ---- state, as the card shows it
    QString titleLineText() const;
    // The parsed title while quick add is in charge, else the line as typed (trimmed).
    QString title() const;
    const EventEditorTimes& times() const { return m_times; }
    const std::optional<QuickAdd>& parsed() const { return m_parsed; }
    RecipientLine* guests() const { return m_guests; }
    const QList<MailContact>& contacts() const { return m_contacts; }
    int highlight() const { return m_highlight; }
    const QString& accountId() const { return m_accountId; }
    const QString& calendarId() const { return m_calendarId; }
    const std::optional<QString>& colorId() const { return m_colorId; }
    bool meetRequested() const { return m_meet; }
    QString saveLabel() const;
    QList<MailCalendar> writableCalendars(const QString& accountId) const;
    std::optional<MailCalendar> chosenCalendar() const;
    QString accountLabel(const QString& accountId) const;
    QColor calendarColor() const;
    QList<MailContact> suggestions() const;
    EventDraft draft() const;

    // ---- actions of the buttons and keys
    void save();
    void close();
    void toggleMeet();
    void setColorId(std::optional<QString> id);
    void chooseCalendar(const QString& accountId, const QString& calendarId);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildForm();
    QWidget* buildBottomBar();
    // `textInset`: how far the field draws its text from its own left edge.
    QWidget* textRow(PaintedIcon::PaintFunction glyph, QWidget* field, QWidget* parent, int iconTop, int textInset);
    QList<MailMenuEntry> calendarEntries() const;
    QList<MailMenuEntry> colorEntries() const;
    void reparse();
    void refresh();
    void applyColours();
    void fitDescription();
    void fitTitleType();
    void selectContact(const MailContact& contact);
    bool handleKey(QObject* watched, QKeyEvent* event);
    QWidget* overlayWidget();
    QCoro::Task<> loadContactList();
    QCoro::Task<> loadCalendars();

    EventEditorInputs m_inputs;
    QPointer<CalendarController> m_controller;
    QPointer<ToastHost> m_toasts;
    Clock* m_clock;

    EventEditorTimes m_times;
    std::optional<QuickAdd> m_parsed;
    RecipientLine* m_guests = nullptr;
    QList<MailContact> m_contacts;
    int m_highlight = 0;
    QString m_accountId;
    QString m_calendarId = QStringLiteral("primary");
    std::optional<QString> m_colorId;
    bool m_meet = false;
    bool m_closing = false;
    bool m_refreshing = false;

    QWidget* m_header = nullptr;
    QLabel* m_heading = nullptr;
    GlyphButton* m_closeButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_form = nullptr;
    QLineEdit* m_what = nullptr;
    EventEditorWhen* m_when = nullptr;
    QList<QWidget*> m_dividers;
    RecipientField* m_guestField = nullptr;
    ContactSuggestions* m_suggestions = nullptr;
    QWidget* m_suggestionBox = nullptr;
    QPointer<QWidget> m_overlay;
    QWidget* m_video = nullptr;
    QLineEdit* m_location = nullptr;
    QTextEdit* m_description = nullptr;
    QWidget* m_bottomBar = nullptr;
    MailMenuButton* m_calendarButton = nullptr;
    EditorBox* m_calendarBox = nullptr;
    MailMenuButton* m_colorButton = nullptr;
    EditorBox* m_colorBox = nullptr;
    QLabel* m_accountEmail = nullptr;
    FilledButton* m_save = nullptr;
    QWidget* m_cancel = nullptr;
};

// Opens the "New event" card over the navigator of `context` and completes,
// without a value, when the card has closed. The toast host of `context` is
// looked up at once; the outcome of a save is shown there. `start` is the
// chosen slot (none: the next half hour); `accountId` the account to start
// with (none: the first entry's).
QCoro::Task<> showEventEditor(QWidget* context, QList<EventEditorAccount> accounts, CalendarController* controller,
                              std::function<QCoro::Task<QList<MailContact>>()> loadContacts,
                              std::optional<Timestamp> start = std::nullopt,
                              std::optional<QString> accountId = std::nullopt, Clock* clock = nullptr);
