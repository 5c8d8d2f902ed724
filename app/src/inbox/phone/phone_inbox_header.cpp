/*
 * Draws the top two lines of the phone inbox and turns taps and holds on them into signals. The
 * small button classes paint themselves from values pushed into them and keep no link to the
 * inbox. State comes in as one snapshot through setInputs, which drops a repeated snapshot,
 * rebuilds the calendar button if the controller changed, and then has applyInputs hand the values
 * to the widgets. Nothing here changes the snapshot on a tap: a signal goes out, and the display
 * follows when the owner calls setInputs again. Holds are told from taps by LongPressFilter
 * objects installed on the account and calendar buttons.
 */
#include "inbox/phone/phone_inbox_header.h"

#include "calendar/invitations.h"
#include "platform/clock.h"
#include "platform/number_conversions.h"
#include "theme/mail_colors.h"
#include "widgets/account_avatar.h"
#include "widgets/all_accounts_avatar.h"
#include "widgets/avatar_painting.h"
#include "widgets/corner_dot.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_menu_button.h"
#include "widgets/painted_icon.h"
#include "widgets/painted_text.h"
#include "widgets/touch_area.h"
#include "widgets/triage_icon.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The account button: the account's avatar, or "All" for the unified inbox.
class AccountButton : public QAbstractButton
{
public:
    explicit AccountButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("phone-account-button"));
        setAccessibleName(QStringLiteral("Switch account; hold for Settings"));
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
    }
    // Copies what paintEvent needs, so the button doesn't depend on the account object afterwards.
    // With unified set the account's own values are still stored but not painted.
    void set(const MailAccount& account, bool unified)
    {
        m_initials = account.initials;
        m_accent = QColor::fromRgba(account.accent);
        m_picture = account.pictureUrl;
        m_unified = unified;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_unified)
            AllAccountsAvatar::paint(p, QRectF(rect()));
        else
            AccountAvatar::paint(p, QRectF(rect()), m_initials, m_accent, m_picture, false);
    }

private:
    QString m_initials;
    QColor m_accent;
    std::optional<QString> m_picture;
    bool m_unified = false;
};

// The folder title in 26 px bold with its down-arrow.
class FolderButton : public QAbstractButton
{
public:
    explicit FolderButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("folder-picker-button"));
        m_font = avatar::fontAt(QGuiApplication::font(), 26, 700);
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {120, 40}; }
    // The small minimum lets the layout squeeze the title on a narrow screen; paintEvent then
    // shortens the text to fit.
    QSize minimumSizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(MailColors::surface());
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        const QFontMetricsF fm(m_font);
        const double arrow = 24;
        // Keeps room for the 24 px arrow and 4 px of gaps: a button 200 px wide leaves 172 px for
        // the title. The lower bound of 0 stops a very narrow button from asking for a negative
        // width.
        const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, width() - arrow - 4.0));
        p.setFont(m_font);
        p.setPen(MailColors::text());
        // Centres the text by its ascent and descent: with a height of 40, an ascent of 24 and a
        // descent of 6 the baseline lands at 29.
        const double baseline = (height() + fm.ascent() - fm.descent()) / 2;
        p.drawText(QPointF(0, baseline), shown);
        // The arrow follows the shortened text, not the right edge, so it stays next to a short
        // title. From here on the painter's origin is the arrow's top left corner.
        p.translate(fm.horizontalAdvance(shown) + 2, (height() - arrow) / 2);
        glyphs::expandMore(p, arrow, MailColors::textMuted());
    }

private:
    QFont m_font;
};

// The triage backlog link: "Triage 1,234" in lavender.
class BacklogLink : public QAbstractButton
{
public:
    explicit BacklogLink(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("triage-backlog"));
        m_font = avatar::fontAt(QGuiApplication::font(), 15, 600);
        setCursor(Qt::PointingHandCursor);
    }
    // Measured from the current text, rounded up and widened by 2 px, so that the last digit isn't
    // cut off. A change of text therefore needs a new layout pass, which applyInputs asks for.
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font);
        return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2, int(std::ceil(fm.height())));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(m_font);
        p.setPen(MailColors::lavender());
        const QFontMetricsF fm(m_font);
        p.drawText(QPointF(0, (height() + fm.ascent() - fm.descent()) / 2), text());
    }

private:
    QFont m_font;
};

// The unread filter's face: "All mail" or "Unread" and a down-arrow.
class FilterFace : public QWidget
{
public:
    explicit FilterFace(QWidget* parent = nullptr) : QWidget(parent)
    {
        // Lets presses pass through to the menu button that holds this face; otherwise the face
        // would lie in the way of its own menu.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        set(false);
    }
    void set(bool unreadOnly)
    {
        m_unreadOnly = unreadOnly;
        // The weight changes along with the word, so the width has to be measured again with the
        // new font; updateGeometry tells the layout.
        m_font = avatar::fontAt(QGuiApplication::font(), 15, unreadOnly ? 600 : 400);
        updateGeometry();
        update();
    }
    QString text() const { return m_unreadOnly ? QStringLiteral("Unread") : QStringLiteral("All mail"); }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font);
        // Adds 2 px for rounding, 20 for the arrow and 8 for the sides. paintEvent uses 4 px
        // before the text and 1 px before the arrow, which ends 25 px beyond the text's width and
        // so fits within the 30 added here.
        return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2 + 20 + 8, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_unreadOnly ? MailColors::lavender() : MailColors::textMuted();
        const QFontMetricsF fm(m_font);
        p.setFont(m_font);
        p.setPen(color);
        p.drawText(QPointF(4, (height() + fm.ascent() - fm.descent()) / 2), text());
        p.translate(4 + fm.horizontalAdvance(text()) + 1, (height() - 20) / 2.0);
        glyphs::expandMore(p, 20, color);
    }

private:
    bool m_unreadOnly = false;
    QFont m_font;
};

QIcon glyphIcon(PaintedIcon::PaintFunction paint)
{
    // Renders the 20 px icon at the screen's pixel ratio so that it stays sharp; without an
    // application object the ratio is 1.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1;
    return QIcon(PaintedIcon::pixmap(paint, 20, MailColors::textMuted(), dpr));
}

}  // namespace

// Decides whether setInputs does anything at all, so a newly displayed value must be compared here
// or its changes will not reach the screen. Of the account just the id and the three values the
// avatar paints are compared. The calendar is compared by address, and a missing backlog differs
// from a backlog of 0.
bool PhoneInboxHeaderInputs::operator==(const PhoneInboxHeaderInputs& o) const
{
    return account.id == o.account.id && account.initials == o.account.initials && account.accent == o.account.accent
        && account.pictureUrl == o.account.pictureUrl && unified == o.unified && title == o.title
        && unreadCount == o.unreadCount && unreadOnly == o.unreadOnly && backlog == o.backlog
        && triageReady == o.triageReady && calendar == o.calendar;
}

// The target becomes the parent, so the filter is deleted along with it and callers need not keep
// the pointer. The clock is held by reference and must outlive the filter.
LongPressFilter::LongPressFilter(QWidget* target, Clock& clock, std::function<void()> action)
    : QObject(target), m_clock(clock), m_action(std::move(action))
{
    target->installEventFilter(this);
}

// A press starts the timer and a release drops it. Returning false passes the event on, so the
// button still shows itself pressed and a short tap still clicks; only the release after a
// completed hold is kept back.
bool LongPressFilter::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_fired = false;
        // Assigning the new timer also destroys one left from an earlier press, so one hold at
        // most is being timed.
        m_timer = m_clock.startTimer(std::chrono::milliseconds(500), [this] {
            m_fired = true;
            if (m_action)
                m_action();
        });
        break;
    case QEvent::MouseButtonRelease:
        m_timer.reset();
        if (m_fired) {
            m_fired = false;
            // The hold was the gesture: no click follows.
            if (auto* button = qobject_cast<QAbstractButton*>(parent()))
                button->setDown(false);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

PhoneInboxHeader::PhoneInboxHeader(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("phone-inbox-header"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 12, 8);
    column->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(0);
    m_account = new AccountButton(this);
    connect(m_account, &QAbstractButton::clicked, this, &PhoneInboxHeader::accountTapped);
    new LongPressFilter(m_account, m_clock, [this] { emit accountHeld(); });
    first->addWidget(m_account);
    first->addSpacing(6);
    m_folder = new FolderButton(this);
    connect(m_folder, &QAbstractButton::clicked, this, &PhoneInboxHeader::folderPickerRequested);
    // The stretch of 1 gives the title the width left over and keeps the other buttons at the
    // right edge.
    first->addWidget(m_folder, 1);

    m_triage = new GlyphButton(&TriageIcon::paint, 25, QSize(44, 44), 22, this);
    m_triage->setObjectName(QStringLiteral("phone-triage-button"));
    m_triage->setHint(QStringLiteral("Triage"));
    connect(m_triage, &QAbstractButton::clicked, this, &PhoneInboxHeader::triageRequested);
    // Over the button's corner while the triage scan has groups ready.
    m_triageDot = new CornerDot(m_triage, &MailColors::lavender);
    m_triageDot->move(m_triage->width() - 8 - CornerDot::kSize, 9);
    m_triageDot->hide();
    m_triageDot->setObjectName(QStringLiteral("phone-triage-ready-dot"));
    first->addWidget(m_triage);

    m_search = new GlyphButton(&glyphs::magnifier, 25, QSize(44, 44), 22, this);
    m_search->setObjectName(QStringLiteral("phone-search-button"));
    m_search->setHint(QStringLiteral("Search"));
    connect(m_search, &QAbstractButton::clicked, this, &PhoneInboxHeader::searchRequested);
    first->addWidget(m_search);

    // A fixed place at the end of the row for a button that setInputs creates and deletes, so the
    // layout itself needs no rebuilding. While hidden the box takes up no width.
    m_calendarBox = new QWidget(this);
    m_calendarBox->setFixedSize(44, 44);
    first->addWidget(m_calendarBox);
    m_calendarBox->hide();
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(10);
    m_summary = new PaintedText(15, 400, &MailColors::textMuted, this);
    m_summary->setObjectName(QStringLiteral("phone-unread-count"));
    // The summary takes the spare width, which pushes the backlog link and the filter to the
    // right.
    m_summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    second->addWidget(m_summary, 1, Qt::AlignVCenter);
    m_backlog = new BacklogLink(this);
    m_backlog->hide();
    connect(m_backlog, &QAbstractButton::clicked, this, &PhoneInboxHeader::triageRequested);
    second->addWidget(m_backlog, 0, Qt::AlignVCenter);

    auto* face = new FilterFace;
    m_filterFace = face;
    MailMenuButton::Options options;
    options.tooltip = QStringLiteral("Show");
    options.position = MailMenuButton::Position::over;
    options.constraints = MailMenuConstraints{220};
    options.child = face;
    // Runs when the menu needs its items and reads m_inputs then, so the check mark matches the
    // latest snapshot and not the state at construction.
    options.itemBuilder = [this] {
        MailMenuItemOptions all;
        all.value = false;
        all.checked = !m_inputs.unreadOnly;
        all.key = QStringLiteral("phone-unread-filter-false");
        all.icon = glyphIcon(&glyphs::inboxTray);
        MailMenuItemOptions unread;
        unread.value = true;
        unread.checked = m_inputs.unreadOnly;
        unread.key = QStringLiteral("phone-unread-filter-true");
        unread.icon = glyphIcon(&glyphs::envelope);
        return QList<MailMenuEntry>{mailMenuItem(QStringLiteral("All mail"), all),
                                    mailMenuItem(QStringLiteral("Unread only"), unread)};
    };
    // Only passes the choice on. The face and the check mark change once the owner sends a
    // snapshot with the new unreadOnly.
    options.onSelected = [this](QVariant value) { emit unreadOnlyRequested(value.toBool()); };
    m_filter = new MailMenuButton(std::move(options), this);
    m_filter->setObjectName(QStringLiteral("phone-unread-filter"));
    second->addWidget(m_filter, 0, Qt::AlignVCenter);
    extendTouchArea(m_filter);
    column->addLayout(second);
    setAutoFillBackground(false);
}

// Joins the parts with a middle dot. The count is written without grouping, unlike the backlog:
// 1234 gives "1234 unread".
QString PhoneInboxHeader::unreadSummary(bool unified, int unreadCount)
{
    QStringList parts;
    if (unified)
        parts.append(QStringLiteral("All accounts"));
    parts.append(unreadCount != 0 ? QString::number(unreadCount) + QStringLiteral(" unread") : QStringLiteral("All read"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString PhoneInboxHeader::unreadSummaryText() const
{
    return m_summary->text();
}

QString PhoneInboxHeader::backlogText() const
{
    // isHidden tells whether the link itself was hidden, so the text is also right while the whole
    // header is not yet on screen; isVisible would be false then.
    return m_backlog->isHidden() ? QString() : m_backlog->text();
}

QString PhoneInboxHeader::unreadFilterText() const
{
    // The member is a plain QWidget pointer because FilterFace is local to this source file; the
    // constructor stores nothing else in it, which makes the cast valid.
    return static_cast<FilterFace*>(m_filterFace)->text();
}

void PhoneInboxHeader::setInputs(const PhoneInboxHeaderInputs& inputs)
{
    if (m_applied && inputs == m_inputs)
        return;
    // Must be worked out before m_inputs is overwritten. The first call counts as a change, since
    // there is no earlier snapshot to compare with.
    const bool calendarChanged = !m_applied || inputs.calendar != m_inputs.calendar;
    m_inputs = inputs;
    m_applied = true;
    if (calendarChanged) {
        // Deleting the button takes its LongPressFilter along, as the filter is its child. The
        // pointer is cleared so that calendarButton() gives null without a calendar.
        delete m_calendarButton;
        m_calendarButton = nullptr;
        if (m_inputs.calendar) {
            m_calendarButton = new GlyphButton(&glyphs::calendar, 21, QSize(44, 44), 22, m_calendarBox);
            m_calendarButton->setObjectName(QStringLiteral("phone-calendar-button"));
            // A button with a hold action has no tooltip: the hold is announced instead.
            m_calendarButton->setAccessibleName(QStringLiteral("Calendar; hold for Today"));
            connect(m_calendarButton, &QAbstractButton::clicked, this, &PhoneInboxHeader::calendarRequested);
            new LongPressFilter(m_calendarButton, m_clock, [this] { emit todayPanelToggleRequested(); });
            new InvitationDot(m_inputs.calendar, m_calendarButton, 8);
            // A child created after its parent was shown stays hidden until it is shown
            // explicitly.
            m_calendarButton->show();
        }
        m_calendarBox->setVisible(m_inputs.calendar != nullptr);
    }
    applyInputs();
}

// Expects m_inputs to be stored already, and sets each widget afresh from it, so no call depends
// on what an earlier one left behind.
void PhoneInboxHeader::applyInputs()
{
    static_cast<AccountButton*>(m_account)->set(m_inputs.account, m_inputs.unified);
    m_folder->setText(m_inputs.title);
    m_folder->update();
    m_triageDot->setVisible(m_inputs.triageReady);
    m_summary->setText(unreadSummary(m_inputs.unified, m_inputs.unreadCount));
    // Tests whether there is a value, not whether it is above zero: a backlog of 0 still shows
    // "Triage 0".
    if (m_inputs.backlog) {
        m_backlog->setText(QStringLiteral("Triage ") + thousands(*m_inputs.backlog));
        m_backlog->updateGeometry();
        m_backlog->show();
    } else {
        m_backlog->hide();
    }
    static_cast<FilterFace*>(m_filterFace)->set(m_inputs.unreadOnly);
    // The row lays out the menu button, not the face inside it, so the button too must report that
    // its size may have changed.
    m_filter->updateGeometry();
}

void PhoneInboxHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The header fills its own background because automatic filling is turned off in the
    // constructor. This also covers what lies beneath when the header is placed over the list.
    p.fillRect(rect(), MailColors::background());
    p.fillRect(QRectF(0, height() - 0.8, width(), 0.8), MailColors::line());
}
