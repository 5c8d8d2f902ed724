/*
 * Switches a line edit between a title and a search, with m_editing as the current mode.
 * applyMode() derives the mode from focus and active search, then sets visibility, pointer input
 * and text margins together; focus changes and setSearch() both lead there. The children have no
 * layout, so placeChildren() positions them from the field's present size. Keys pass through
 * event(), where the hook comes first, then Escape, the screen's keys and Return, and the line
 * edit gets the rest. Removing a chip or clearing the search is only requested by signal; the
 * chips change when setSearch() is called with new tokens.
 */
#include "inbox/desktop_search_field.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_text.h"
#include "widgets/search_token_chip.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kTitleGap = 10;
// QLineEdit keeps this much room between its text margin and the text.
constexpr int kInnerMargin = 2;

// Order and length count: the same tokens in another order are a different list and rebuild the
// chips.
bool sameTokens(const QList<SearchToken>& a, const QList<SearchToken>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SearchToken& x, const SearchToken& y) {
        return x.kind == y.kind && x.label == y.label && x.query == y.query;
    });
}

// The inbox's global keys (command palette, reply, and the like) stay with
// the screen while the field has the focus.
bool isScreenKey(const QKeyEvent* key)
{
    // The keypad flag is dropped, and what remains must be exactly one modifier: Ctrl+K matches,
    // Ctrl+Shift+K does not. On macOS, Qt reports the Command key as ControlModifier.
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier && mods != Qt::MetaModifier)
        return false;
    return key->key() == Qt::Key_K || key->key() == Qt::Key_R || key->key() == Qt::Key_J;
}

}  // namespace

DesktopSearchField::DesktopSearchField(QWidget* parent)
    : QLineEdit(parent), m_hintFont(avatar::fontAt(QGuiApplication::font(), 14, 400))
{
    setObjectName(QStringLiteral("desktop-search"));
    setFrame(false);
    setFont(avatar::fontAt(QGuiApplication::font(), 14, 500));
    // Turns off the native focus ring; paintEvent() draws an underline for the focus instead.
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The title: the folder name and the account text on one baseline.
    m_folderTitle = new PaintedText(17, 600, &MailColors::text, this);
    m_folderTitle->setObjectName(QStringLiteral("desktop-title-folder"));
    m_accountTitle = new PaintedText(14, 400, &MailColors::textMuted, this);
    m_accountTitle->setObjectName(QStringLiteral("desktop-title-account"));
    for (PaintedText* part : {m_folderTitle, m_accountTitle})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_clear = new GlyphButton(&glyphs::cross, 15, QSize(kClearWidth, kClearWidth), kClearWidth / 2.0, this);
    m_clear->setObjectName(QStringLiteral("desktop-search-clear"));
    m_clear->setHint(QStringLiteral("Clear search · Esc"));
    m_clear->hide();
    connect(m_clear, &QAbstractButton::clicked, this, &DesktopSearchField::clearSearchRequested);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &DesktopSearchField::applyColors);
    applyColors();
    // Runs last because it touches the titles and the clear button, which must exist by then.
    applyMode();
}

void DesktopSearchField::setKeyHook(std::function<bool(QKeyEvent*)> hook)
{
    m_keyHook = std::move(hook);
}

void DesktopSearchField::setTitle(const QString& folderName, const QString& accountText)
{
    if (folderName == m_folderName && accountText == m_accountText)
        return;
    m_folderName = folderName;
    m_accountText = accountText;
    m_folderTitle->setText(folderName);
    m_accountTitle->setText(accountText);
    // The account text starts where the folder name ends, so a new name moves both.
    placeChildren();
}

void DesktopSearchField::setSearch(bool active, const QList<SearchToken>& tokens)
{
    // Kept in a variable because m_tokens is overwritten below. When only the active flag changes,
    // the existing chips stay.
    const bool sameChips = sameTokens(tokens, m_tokens);
    if (active == m_searchActive && sameChips)
        return;
    m_searchActive = active;
    if (!sameChips) {
        m_tokens = tokens;
        qDeleteAll(m_chips);
        m_chips.clear();
        for (const SearchToken& token : tokens) {
            // On a field already on screen a new chip stays hidden until applyMode() below shows
            // it and makes room for it.
            auto* chip = new SearchTokenChip(token, this);
            connect(chip, &SearchTokenChip::removeRequested, this, &DesktopSearchField::removeTokenRequested);
            m_chips.append(chip);
        }
    }
    applyMode();
}

bool DesktopSearchField::isEditing() const
{
    return hasFocus() || m_searchActive;
}

void DesktopSearchField::applyColors()
{
    // Starts from the present palette so that the roles not set here keep their colours.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, MailColors::text());
    pal.setColor(QPalette::PlaceholderText, MailColors::textMuted());
    setPalette(pal);
    update();
}

void DesktopSearchField::applyMode()
{
    // Stored because paintEvent() goes by this value, which must agree with the visibility and
    // margins set below.
    m_editing = isEditing();
    // Not editing the title cannot be clicked into; the pointer goes to what lies behind.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_editing);
    for (SearchTokenChip* chip : std::as_const(m_chips))
        chip->setVisible(m_editing);
    m_folderTitle->setVisible(!m_editing);
    m_accountTitle->setVisible(!m_editing);
    m_clear->setVisible(m_searchActive);
    // The margins keep typed text clear of the magnifier and chips on the left and of the clear
    // button on the right.
    setTextMargins(m_editing ? prefixWidth() : 0, 0, m_searchActive ? kClearWidth : 0, 0);
    placeChildren();
    update();
}

// Without chips, 16 + 8 = 24 is below kMinPrefix, so the text margin is 28. One chip 50 px wide
// gives 74 plus its gap.
int DesktopSearchField::prefixWidth() const
{
    int width = int(kGlyph) + kGlyphGap;
    for (const SearchTokenChip* chip : m_chips)
        width += chip->sizeHint().width() + SearchTokenChip::kGapAfter;
    return std::max(width, kMinPrefix);
}

void DesktopSearchField::placeChildren()
{
    // Steps through the chips with the same widths and gaps as prefixWidth(), so the text begins
    // after the last chip. A change to one must be made in the other.
    int x = int(kGlyph) + kGlyphGap;
    for (SearchTokenChip* chip : std::as_const(m_chips)) {
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + SearchTokenChip::kGapAfter;
    }
    m_clear->move(width() - kClearWidth, (height() - m_clear->height()) / 2);

    const QFontMetricsF title(m_folderTitle->textFont());
    const QFontMetricsF account(m_accountTitle->textFont());
    // Both titles stand on the folder title's baseline, each placed higher by its own ascent. With
    // a height of 40, a title height of 20 and ascents of 16 and 13, the baseline is 26 and the
    // tops are 10 and 13.
    const double baseline = (height() - title.height()) / 2 + title.ascent();
    const int titleWidth = std::min(m_folderTitle->sizeHint().width(), width());
    m_folderTitle->setGeometry(0, qRound(baseline - title.ascent()), titleWidth, m_folderTitle->sizeHint().height());
    // The folder name takes its width first and the account text gets the rest. In a 200 px field
    // a 120 px name leaves 70 px from 130 on; a 195 px name leaves none, and the width is held at
    // 0.
    const int accountLeft = titleWidth + kTitleGap;
    m_accountTitle->setGeometry(accountLeft, qRound(baseline - account.ascent()), std::max(0, width() - accountLeft),
                                m_accountTitle->sizeHint().height());
}

void DesktopSearchField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeChildren();
}

QSize DesktopSearchField::sizeHint() const
{
    return {QLineEdit::sizeHint().width(), 40};
}

bool DesktopSearchField::event(QEvent* event)
{
    // Qt asks with this event before it runs a shortcut; accepting it turns the key into an
    // ordinary key press for the field.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isScreenKey(key)) {
            // Not claimed: the window's shortcut for it stays in force.
            event->ignore();
            // Returning here gives QLineEdit no chance to claim the key for its own editing.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Claimed, so Escape arrives below as a KeyPress even if the window has a shortcut on
            // it.
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The hook runs before the field's own handling, so it can take over Escape or Return too.
        // It may be unset, and calling an empty std::function would throw.
        if (m_keyHook && m_keyHook(key)) {
            key->accept();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            key->accept();
            emit escapePressed();
            return true;
        }
        if (isScreenKey(key)) {
            // Left to the screen around the field.
            key->ignore();
            // Ignored and unhandled, the key press travels on to the parent widget.
            return false;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // returnPressed runs submitted; the key goes no further.
            QLineEdit::event(event);
            // Accepting has to follow the base call, which may leave the event ignored and so let
            // it reach the parent.
            key->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void DesktopSearchField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    applyMode();
}

void DesktopSearchField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // hasFocus() is already false here, so the title returns unless a search is still active.
    applyMode();
}

QString DesktopSearchField::shownAccountText() const
{
    const int room = m_accountTitle->width();
    // With no width left the result is empty, without even an ellipsis.
    if (room <= 0)
        return {};
    return QFontMetricsF(m_accountTitle->textFont()).elidedText(m_accountText, Qt::ElideRight, room);
}

void DesktopSearchField::paintEvent(QPaintEvent* event)
{
    // Not editing, the title's own labels show in place of the field.
    if (!m_editing)
        return;
    QLineEdit::paintEvent(event);
    // Opened after the base class has finished painting, since a widget can have only one active
    // painter at a time.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.save();
    // Centres the magnifier: at a height of 40 it starts at 12. The restore below undoes the shift
    // for the rest.
    p.translate(0, (height() - kGlyph) / 2);
    glyphs::magnifier(p, kGlyph, MailColors::textMuted());
    p.restore();
    if (text().isEmpty()) {
        const QFontMetricsF fm(m_hintFont);
        p.setFont(m_hintFont);
        p.setPen(MailColors::textMuted());
        // Lines the hint up with typed text: without chips it starts at 28 + 2 = 30.
        const double x = textMargins().left() + kInnerMargin;
        const double room = width() - x - textMargins().right();
        p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()),
                   fm.elidedText(QStringLiteral("Search all mail"), Qt::ElideRight, room));
    }
    if (hasFocus()) {
        // The underline, its upper corners rounded.
        QPainterPath line;
        line.addRoundedRect(QRectF(0, height() - 1, width(), 5), 4, 4);
        // Only the top pixel row of the 5 px shape is let through. At a height of 40 the shape
        // spans 39 to 44 and the clip 39 to 40, so just its rounded upper edge shows.
        p.setClipRect(QRectF(0, height() - 1, width(), 1));
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::line());
        p.drawPath(line);
    }
}
