/*
 * Builds the column's widgets once and afterwards only adjusts them to a value struct. Each
 * button's click is passed on as a signal of the rail, so what a click does is decided by the
 * receiver. Changes enter through setInputs(), which drops equal values, stores the rest and calls
 * apply(), where stored inputs become widget state. The avatar is not adjusted in place:
 * setInputs() deletes it when the account looks different, and apply() makes a new one whenever
 * none exists.
 */
#include "inbox/desktop_rail.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/account_avatar.h"
#include "widgets/corner_dot.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/tavrin_shortcuts.h"
#include "widgets/triage_icon.h"
#include "widgets/write_email_icon.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

namespace {

constexpr int kTop = 14;
constexpr int kBottom = 13;
constexpr int kAvatarGap = 8;
constexpr int kButtonMargin = 2;  // above and below each button
constexpr int kDotInset = 9;  // from the button's top and right

// An 8 px danger-coloured dot over a button's top-right corner.
QWidget* railDot(const QString& name, QWidget* button)
{
    auto* dot = new CornerDot(button, &MailColors::danger);
    dot->setObjectName(name);
    // The position comes from the button's width at this moment, so the button must have its size
    // before the dot is made.
    dot->move(button->width() - kDotInset - CornerDot::kSize, kDotInset);
    // Hidden explicitly, so isHidden() is true from the start and apply() can compare it with the
    // input.
    dot->hide();
    return dot;
}

// The clickable frame around the account avatar.
class AvatarButton : public QAbstractButton
{
public:
    explicit AvatarButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("rail-account"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(DesktopRail::kAvatar + 1, DesktopRail::kAvatar);
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required; it is empty
    // because the avatar on top does the drawing.
    void paintEvent(QPaintEvent*) override {}
};

// Decides in setInputs() whether the avatar is rebuilt. An account field that the avatar draws but
// this leaves out would stay stale on screen.
bool sameAvatar(const MailAccount& a, const MailAccount& b)
{
    return a.id == b.id && a.email == b.email && a.name == b.name && a.initials == b.initials
        && a.pictureUrl == b.pictureUrl && a.accent == b.accent;
}

}  // namespace

// Each field must take part, because setInputs() returns early on equality: a field left out could
// change without the rail showing it.
bool DesktopRailInputs::operator==(const DesktopRailInputs& o) const
{
    return sameAvatar(account, o.account) && foldersOpen == o.foldersOpen && hasCalendar == o.hasCalendar
        && invitationsWaiting == o.invitationsWaiting && triageReady == o.triageReady
        && besideTriage == o.besideTriage;
}

DesktopRail::DesktopRail(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-rail"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTop, 0, kBottom);
    column->setSpacing(0);

    // Each button stands in a slot that gives it its margins, so a hidden
    // button takes its margins with it.
    const auto add = [&](const char* name, PaintedIcon::PaintFunction glyph, double size, const QString& hint,
                         void (DesktopRail::*signal)()) {
        auto* slot = new QWidget(this);
        auto* row = new QVBoxLayout(slot);
        row->setContentsMargins(0, kButtonMargin, 0, kButtonMargin);
        auto* button = new GlyphButton(glyph, size, QSize(kButtonBox, kButtonBox), 9, slot);
        button->setObjectName(QString::fromLatin1(name));
        button->setHint(hint);
        row->addWidget(button, 0, Qt::AlignHCenter);
        column->addWidget(slot);
        connect(button, &QAbstractButton::clicked, this, signal);
        return std::pair{button, slot};
    };
    m_mailboxes = add("rail-mailboxes", &glyphs::folder, kGlyph, QStringLiteral("Mailboxes · G then L"),
                      &DesktopRail::mailboxesClicked).first;
    add("rail-search", &glyphs::magnifier, kGlyph, QStringLiteral("Search · /"), &DesktopRail::searchClicked);
    add("rail-compose", &WriteEmailIcon::paint, kBuiltGlyph, QStringLiteral("Compose · C"),
        &DesktopRail::composeClicked);
    // The one button whose slot is kept as well: apply() shows or hides the slot, and the layout
    // closes the gap.
    std::tie(m_calendar, m_calendarSlot) = add("rail-calendar", &glyphs::calendar, kGlyph,
                                               QStringLiteral("Calendar · G then C"), &DesktopRail::calendarClicked);
    m_triage = add("rail-triage", &TriageIcon::paint, kBuiltGlyph, QStringLiteral("Triage · G then R"),
                   &DesktopRail::triageClicked).first;
    // Takes up the spare height, which pushes everything added after it to the bottom.
    column->addStretch(1);
    add("rail-command", &glyphs::bolt, kGlyph, QStringLiteral("Command · ") + platformKeys(QStringLiteral("⌘K")),
        &DesktopRail::commandPaletteClicked);
    add("rail-shortcuts", &glyphs::keyboard, kGlyph, QStringLiteral("Shortcuts"), &DesktopRail::shortcutsClicked);
    column->addSpacing(kAvatarGap);
    m_accountButton = new AvatarButton(this);
    column->addWidget(m_accountButton, 0, Qt::AlignHCenter);
    connect(m_accountButton, &QAbstractButton::clicked, this, &DesktopRail::accountClicked);

    m_invitationDot = railDot(QStringLiteral("invitation-dot"), m_calendar);
    m_triageDot = railDot(QStringLiteral("triage-ready-dot"), m_triage);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    apply(true);
}

void DesktopRail::setInputs(const DesktopRailInputs& inputs)
{
    if (inputs == m_inputs)
        return;
    // Compared before m_inputs is overwritten, while the old account is still at hand.
    const bool newAvatar = !sameAvatar(inputs.account, m_inputs.account);
    m_inputs = inputs;
    if (newAvatar) {
        delete m_avatar;
        // Null tells apply() to build the avatar for the new account.
        m_avatar = nullptr;
    }
    apply(false);
}

void DesktopRail::apply(bool force)
{
    m_mailboxes->setActive(m_inputs.foldersOpen);
    m_triage->setActive(m_inputs.besideTriage);
    m_triage->setHint(m_inputs.besideTriage ? QStringLiteral("Back to Inbox · Esc") : QStringLiteral("Triage · G then R"));
    // Equality here means a mismatch: hidden though wanted, or shown though not wanted. The first
    // call needs force, because a new child already reports isHidden(); the comparison alone would
    // skip setVisible(false), and the slot, never hidden explicitly, would appear together with
    // the rail.
    if (force || m_calendarSlot->isHidden() == m_inputs.hasCalendar)
        m_calendarSlot->setVisible(m_inputs.hasCalendar);
    if (m_invitationDot->isHidden() == m_inputs.invitationsWaiting)
        m_invitationDot->setVisible(m_inputs.invitationsWaiting);
    if (m_triageDot->isHidden() == m_inputs.triageReady)
        m_triageDot->setVisible(m_inputs.triageReady);
    if (!m_avatar) {
        m_avatar = new AccountAvatar(m_inputs.account, kAvatar, true, m_accountButton);
        // Clicks fall through to the frame, which emits clicked.
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_avatar->move(0, 0);
        // A child made after its parent is on screen stays invisible until it is shown, as happens
        // after an account change.
        m_avatar->show();
    }
}

void DesktopRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::rail());
    p.setRenderHint(QPainter::Antialiasing);
    constexpr double edge = 0.8;
    // At 43 px width the line runs from 42.2 to 43; the antialiasing set above blends its
    // fractional left edge.
    p.fillRect(QRectF(width() - edge, 0, edge, height()), MailColors::line());
}
