#include "inbox/desktop_search_field.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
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
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier && mods != Qt::MetaModifier)
        return false;
    return key->key() == Qt::Key_K || key->key() == Qt::Key_R || key->key() == Qt::Key_J;
}

}  // namespace

DesktopSearchField::DesktopSearchField(QWidget* parent)
    : QLineEdit(parent), m_titleFont(avatar::fontAt(QGuiApplication::font(), 17, 600)),
      m_accountFont(avatar::fontAt(QGuiApplication::font(), 14, 400)),
      m_hintFont(avatar::fontAt(QGuiApplication::font(), 14, 400))
{
    setObjectName(QStringLiteral("desktop-search"));
    setFrame(false);
    setFont(avatar::fontAt(QGuiApplication::font(), 14, 500));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    m_clear = new GlyphButton(&glyphs::cross, 15, QSize(kClearWidth, kClearWidth), kClearWidth / 2.0, this);
    m_clear->setObjectName(QStringLiteral("desktop-search-clear"));
    m_clear->setHint(QStringLiteral("Clear search · Esc"));
    m_clear->hide();
    connect(m_clear, &QAbstractButton::clicked, this, &DesktopSearchField::clearSearchRequested);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &DesktopSearchField::applyColors);
    applyColors();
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
    if (!m_editing)
        update();
}

void DesktopSearchField::setSearch(bool active, const QList<SearchToken>& tokens)
{
    const bool sameChips = sameTokens(tokens, m_tokens);
    if (active == m_searchActive && sameChips)
        return;
    m_searchActive = active;
    if (!sameChips) {
        m_tokens = tokens;
        qDeleteAll(m_chips);
        m_chips.clear();
        for (const SearchToken& token : tokens) {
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
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, MailColors::text());
    pal.setColor(QPalette::PlaceholderText, MailColors::textMuted());
    setPalette(pal);
    update();
}

void DesktopSearchField::applyMode()
{
    m_editing = isEditing();
    // Not editing the title cannot be clicked into; the pointer goes to what lies behind.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_editing);
    for (SearchTokenChip* chip : std::as_const(m_chips))
        chip->setVisible(m_editing);
    m_clear->setVisible(m_searchActive);
    setTextMargins(m_editing ? prefixWidth() : 0, 0, m_searchActive ? kClearWidth : 0, 0);
    placeChildren();
    update();
}

int DesktopSearchField::prefixWidth() const
{
    int width = int(kGlyph) + kGlyphGap;
    for (const SearchTokenChip* chip : m_chips)
        width += chip->sizeHint().width() + SearchTokenChip::kGapAfter;
    return std::max(width, kMinPrefix);
}

void DesktopSearchField::placeChildren()
{
    int x = int(kGlyph) + kGlyphGap;
    for (SearchTokenChip* chip : std::as_const(m_chips)) {
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + SearchTokenChip::kGapAfter;
    }
    m_clear->move(width() - kClearWidth, (height() - m_clear->height()) / 2);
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
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isScreenKey(key)) {
            // Not claimed: the window's shortcut for it stays in force.
            event->ignore();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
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
            return false;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // returnPressed runs submitted; the key goes no further.
            QLineEdit::event(event);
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
    applyMode();
}

double DesktopSearchField::titleBaseline() const
{
    const QFontMetricsF fm(m_titleFont);
    return (height() - fm.height()) / 2 + fm.ascent();
}

QString DesktopSearchField::shownAccountText() const
{
    const QFontMetricsF title(m_titleFont);
    const double titleWidth = std::min<double>(title.horizontalAdvance(m_folderName), width());
    const double room = width() - titleWidth - kTitleGap;
    if (room <= 0)
        return {};
    return QFontMetricsF(m_accountFont).elidedText(m_accountText, Qt::ElideRight, room);
}

void DesktopSearchField::paintEvent(QPaintEvent* event)
{
    if (!m_editing) {
        QPainter p(this);
        const double baseline = titleBaseline();
        const QFontMetricsF title(m_titleFont);
        const QString folder = title.elidedText(m_folderName, Qt::ElideRight, width());
        p.setFont(m_titleFont);
        p.setPen(MailColors::text());
        p.drawText(QPointF(0, baseline), folder);
        const QString account = shownAccountText();
        if (!account.isEmpty()) {
            p.setFont(m_accountFont);
            p.setPen(MailColors::textMuted());
            p.drawText(QPointF(title.horizontalAdvance(folder) + kTitleGap, baseline), account);
        }
        return;
    }
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.save();
    p.translate(0, (height() - kGlyph) / 2);
    glyphs::magnifier(p, kGlyph, MailColors::textMuted());
    p.restore();
    if (text().isEmpty()) {
        const QFontMetricsF fm(m_hintFont);
        p.setFont(m_hintFont);
        p.setPen(MailColors::textMuted());
        const double x = textMargins().left() + kInnerMargin;
        const double room = width() - x - textMargins().right();
        p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()),
                   fm.elidedText(QStringLiteral("Search all mail"), Qt::ElideRight, room));
    }
    if (hasFocus()) {
        // The underline, its upper corners rounded.
        QPainterPath line;
        line.addRoundedRect(QRectF(0, height() - 1, width(), 5), 4, 4);
        p.setClipRect(QRectF(0, height() - 1, width(), 1));
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::line());
        p.drawPath(line);
    }
}
