/*
 * Paints the card of suggestions, turns mouse clicks into a selected signal and keeps the card
 * placed under another widget. setInputs replaces the rows, and painting and hit testing both take
 * their geometry from rowRect, so what is drawn is also what is clicked. The highlighted row is
 * given from outside, while the hovered and pressed rows are tracked here. The anchor reads the
 * list's current suggestions and size hint, so place() has to run after setInputs for a new number
 * of rows to change the panel's height.
 */
#include "inbox/search/search_suggestion_list.h"

#include "inbox/search/search_glyphs.h"
#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kTitleGap = 10;
constexpr int kDetailGap = 8;
constexpr int kHintSide = 14;
constexpr int kHintAbove = 6;
constexpr int kHintBelow = 3;

// Compares what a row shows and what choosing it yields. Recent searches are compared by query,
// their label being covered by the title; the has_value checks come first so that no empty
// optional is read.
bool sameSuggestions(const QList<SearchSuggestion>& a, const QList<SearchSuggestion>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SearchSuggestion& x, const SearchSuggestion& y) {
        const auto tokenSame = [](const std::optional<SearchToken>& s, const std::optional<SearchToken>& t) {
            return s.has_value() == t.has_value()
                && (!s || (s->kind == t->kind && s->label == t->label && s->query == t->query));
        };
        return x.title() == y.title() && x.icon() == y.icon() && x.detail == y.detail && x.insert == y.insert
            && tokenSame(x.token, y.token) && x.recent.has_value() == y.recent.has_value()
            && (!x.recent || x.recent->query() == y.recent->query());
    });
}

}  // namespace

SearchSuggestionList::SearchSuggestionList(QWidget* parent)
    : QWidget(parent),
      m_titleFont(avatar::fontAt(QGuiApplication::font(), 13.5, 400)),
      m_detailFont(avatar::fontAt(QGuiApplication::font(), 12.5, 400)),
      m_hintFont(avatar::fontAt(QGuiApplication::font(), 11, 400))
{
    setObjectName(QStringLiteral("search-suggestions"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events arrive only while a button is held, and hovering would not
    // mark a row.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

void SearchSuggestionList::setInputs(QList<SearchSuggestion> suggestions, int highlighted, bool hint)
{
    // Compared before the move below, which replaces the old rows.
    const bool same = sameSuggestions(suggestions, m_suggestions);
    if (same && highlighted == m_highlighted && hint == m_hint)
        return;
    m_suggestions = std::move(suggestions);
    m_highlighted = highlighted;
    m_hint = hint;
    if (!same) {
        // The hovered index belonged to the old rows; it is found again on the next mouse move.
        m_hovered = -1;
        updateGeometry();
    }
    update();
}

// An index out of range gives the bare prefix, as value() then returns a default suggestion with
// an empty title.
QString SearchSuggestionList::rowKey(int index) const
{
    return QStringLiteral("search-suggestion-") + m_suggestions.value(index).title();
}

// One height for all rows, from the taller of the two fonts and the glyph. With a line of 16 px or
// less this is 16 + 2 * 8 = 32.
int SearchSuggestionList::rowHeight() const
{
    const double line = std::max(QFontMetricsF(m_titleFont).height(), QFontMetricsF(m_detailFont).height());
    return int(std::ceil(std::max(kGlyph, line))) + 2 * kRowPadY;
}

int SearchSuggestionList::hintHeight() const
{
    return m_hint ? kHintAbove + int(std::ceil(QFontMetricsF(m_hintFont).height())) + kHintBelow : 0;
}

// Three rows of 32 px without a hint give 10 + 96 + 16 = 122 px. The anchor takes just the height
// from here and works out the width itself.
QSize SearchSuggestionList::sizeHint() const
{
    const int h = kPadY * 2 + int(m_suggestions.size()) * rowHeight() + hintHeight();
    return {460 + 2 * kShadow, h + 2 * kShadow};
}

QRect SearchSuggestionList::cardRect() const
{
    return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow);
}

QRect SearchSuggestionList::rowRect(int index) const
{
    const QRect card = cardRect();
    return {card.left(), card.top() + kPadY + index * rowHeight(), card.width(), rowHeight()};
}

// Rows touch without gaps; the padding, the hint line and the shadow's margin give -1.
int SearchSuggestionList::rowAt(const QPoint& pos) const
{
    for (int i = 0; i < m_suggestions.size(); ++i)
        if (rowRect(i).contains(pos))
            return i;
    return -1;
}

void SearchSuggestionList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // The shadow and the card are drawn once per size and palette: on every
    // keystroke only the rows are painted again.
    const QColor scrim = MailColors::scrim();
    const QColor surface = MailColors::surfaceRaised();
    const qreal ratio = devicePixelRatioF();
    if (m_card.isNull() || m_card.deviceIndependentSize() != QSizeF(size()) || m_cardScrim != scrim
        || m_cardSurface != surface || m_card.devicePixelRatio() != ratio) {
        m_card = QPixmap(size() * ratio);
        // The pixmap holds device pixels; setting the ratio before the painter opens lets the
        // drawing below use widget coordinates.
        m_card.setDevicePixelRatio(ratio);
        m_card.fill(Qt::transparent);
        QPainter cp(&m_card);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setPen(Qt::NoPen);
        QColor shade = scrim;
        // Drawn from the widest ring inwards, so the layers add up and the shadow darkens towards
        // the card. The alpha of one layer runs from about 0.007 at i = 8 to 0.057 at i = 1, and
        // the shift of 2 px puts the shadow lower than the card.
        for (int i = kShadow; i >= 1; --i) {
            shade.setAlphaF(0.40 * 0.16 * (1.0 - double(i) / (kShadow + 1)));
            cp.setBrush(shade);
            cp.drawRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), kRadius + i, kRadius + i);
        }
        cp.setBrush(surface);
        cp.drawRoundedRect(card, kRadius, kRadius);
        m_cardScrim = scrim;
        m_cardSurface = surface;
    }
    p.drawPixmap(0, 0, m_card);
    const auto fillRow = [&](const QRectF& row, const QColor& colour) {
        // Clipped to the card's rounded corners.
        QPainterPath shape;
        shape.addRoundedRect(card, kRadius, kRadius);
        p.save();
        p.setClipPath(shape);
        p.fillRect(row, colour);
        p.restore();
    };

    const QFontMetricsF titleMetrics(m_titleFont);
    const QFontMetricsF detailMetrics(m_detailFont);
    for (int i = 0; i < m_suggestions.size(); ++i) {
        const SearchSuggestion& s = m_suggestions.at(i);
        const QRectF row = rowRect(i);
        // The highlight wins over hovering, which uses the same colour at half its opacity.
        if (i == m_highlighted)
            fillRow(row, MailColors::rowSelected());
        else if (i == m_hovered)
            fillRow(row, [] {
                QColor c = MailColors::rowSelected();
                c.setAlphaF(c.alphaF() * 0.5);
                return c;
            }());
        const double centre = row.center().y();
        double x = row.left() + kRowPadX;
        paintSearchGlyph(p, s.icon(), QRectF(x, centre - kGlyph / 2, kGlyph, kGlyph), MailColors::textMuted());
        x += kGlyph + kTitleGap;
        const double right = row.right() - kRowPadX;
        const QString title = titleMetrics.elidedText(s.title(), Qt::ElideRight, std::max(0.0, right - x));
        p.setFont(m_titleFont);
        p.setPen(MailColors::text());
        // drawText takes the baseline. With an ascent of 12 and a descent of 4 it lies 4 px below
        // the centre, which puts the line's middle on the row's middle.
        p.drawText(QPointF(x, centre + (titleMetrics.ascent() - titleMetrics.descent()) / 2), title);
        x += titleMetrics.horizontalAdvance(title);
        // The title has first claim on the width; the detail gets what is left and is dropped when
        // nothing remains.
        if (s.detail && !s.detail->isEmpty() && right - x - kDetailGap > 0) {
            x += kDetailGap;
            const QString detail = detailMetrics.elidedText(*s.detail, Qt::ElideRight, right - x);
            p.setFont(m_detailFont);
            p.setPen(MailColors::textMuted());
            p.drawText(QPointF(x, centre + (detailMetrics.ascent() - detailMetrics.descent()) / 2), detail);
        }
    }
    if (m_hint) {
        const QFontMetricsF fm(m_hintFont);
        const double top = card.top() + kPadY + m_suggestions.size() * rowHeight() + kHintAbove;
        p.setFont(m_hintFont);
        p.setPen(MailColors::textFaint());
        p.drawText(QPointF(card.left() + kHintSide, top + fm.ascent()),
                   fm.elidedText(kHint, Qt::ElideRight, card.width() - 2 * kHintSide));
    }
}

// Only remembers the row; the choice is made on release, so dragging off the row before letting go
// cancels it.
void SearchSuggestionList::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    event->accept();
}

void SearchSuggestionList::mouseReleaseEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    const int pressed = m_pressed;
    // Cleared before the signal, so a handler that changes this list finds no press pending. The
    // signal carries its suggestion by value and does not depend on the row staying in the list.
    m_pressed = -1;
    event->accept();
    if (event->button() == Qt::LeftButton && row >= 0 && row == pressed)
        emit selected(m_suggestions.at(row));
}

void SearchSuggestionList::mouseMoveEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    if (row != m_hovered) {
        m_hovered = row;
        update();
    }
}

void SearchSuggestionList::leaveEvent(QEvent*)
{
    if (m_hovered != -1) {
        m_hovered = -1;
        update();
    }
}

// ------------------------------------------------------------------ anchor

SearchSuggestionsAnchor::SearchSuggestionsAnchor(QWidget* child, SearchSuggestionList* panel, QWidget* layer,
                                                 QPoint offset, int maxWidth, QObject* parent)
    : QObject(parent), m_child(child), m_panel(panel), m_layer(layer), m_offset(offset), m_maxWidth(maxWidth)
{
    child->installEventFilter(this);
    layer->installEventFilter(this);
}

// With an offset of 20 and a maximum of 460, a window of 1000 gives 460 and one of 300 gives 264.
// A window narrower than the margins gives 0 instead of a negative width; maxWidth must not be
// negative.
int SearchSuggestionsAnchor::panelWidth(int windowWidth, QPoint offset, int maxWidth)
{
    return std::clamp(windowWidth - offset.x() - 16, 0, maxWidth);
}

void SearchSuggestionsAnchor::place()
{
    // The three widgets are not owned here and may be destroyed first, which leaves their QPointer
    // null.
    if (!m_panel || !m_child || !m_layer)
        return;
    const bool show = !m_panel->suggestions().isEmpty() && m_child->isVisible();
    if (!show) {
        m_panel->hide();
        return;
    }
    // mapTo needs the layer to be an ancestor of the child.
    const QPoint corner = m_child->mapTo(m_layer, QPoint(0, m_child->height())) + m_offset;
    const int width = panelWidth(m_child->window()->width(), m_offset, m_maxWidth);
    const int shadow = SearchSuggestionList::kShadow;
    // The widget is larger than its card by the shadow on each side: for a corner at (100, 50) it
    // starts at (92, 42), and the card lands on the corner.
    m_panel->setGeometry(corner.x() - shadow, corner.y() - shadow, width + 2 * shadow,
                         m_panel->sizeHint().height());
    m_panel->show();
    m_panel->raise();
}

bool SearchSuggestionsAnchor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == m_child || watched == m_layer)
            place();
        break;
    default:
        break;
    }
    // The event is only observed and still reaches the widget it was meant for.
    return QObject::eventFilter(watched, event);
}
