/*
 * Shows the phone inbox as a scrolling list of headings, thread rows and a loading item, and turns
 * presses and moves into taps, long presses, swipes, scrolling and pull to refresh. New data
 * enters through the model's setItems(), which removes one row, repaints or resets; the view then
 * sums the item heights into tops, from which scrolling, hit testing, painting and card placement
 * work. Input runs through pressAt(), moveTo() and releaseAt(), also for touches on invitation
 * cards, which eventFilter() forwards. Swipe states and cards are stored by thread key, because
 * positions change while a gesture or animation runs.
 */
#include "inbox/phone/phone_thread_list.h"

#include "inbox/phone/phone_row_type.h"
#include "inbox/phone/pull_to_refresh.h"
#include "inbox/search/highlighted_text.h"
#include "platform/clock.h"
#include "platform/haptics.h"
#include "theme/mail_colors.h"
#include "widgets/frame_ticker.h"
#include "widgets/mail_glyphs.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

// ------------------------------------------------------------------ model

PhoneListModel::PhoneListModel(QObject* parent) : QAbstractListModel(parent) {}

// The loading item has no entry in m_items; it is the one index after them. With 12 items and
// loading on there are 13 rows, and index 12 is the loading item.
int PhoneListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size()) + (m_loading ? 1 : 0);
}

MailThreadPtr PhoneListModel::threadAtItem(int item) const
{
    const int row = rowAtItem(item);
    return row >= 0 ? m_rows.at(row) : MailThreadPtr();
}

// Turns a list position into an index into m_rows. With a heading, row 0 and row 1 as items, item
// 2 gives 1. Headings, the loading item and positions out of range give -1, which callers take as
// "no thread here".
int PhoneListModel::rowAtItem(int item) const
{
    if (item < 0 || item >= m_items.size())
        return -1;
    const int row = m_items.at(item).row;
    return row >= 0 && row < m_rows.size() ? row : -1;
}

QString PhoneListModel::keyAtItem(int item) const
{
    const int row = rowAtItem(item);
    return row >= 0 ? m_keys.at(row) : QString();
}

int PhoneListModel::itemOfRow(int row) const
{
    return row >= 0 && size_t(row) < m_itemOfRow.size() ? m_itemOfRow[size_t(row)] : -1;
}

QVariant PhoneListModel::data(const QModelIndex& index, int role) const
{
    const int i = index.row();
    // Past the stored items there is just the loading item, which answers KindRole alone.
    if (i >= m_items.size())
        return role == KindRole ? QVariant(int(loading)) : QVariant();
    const PhoneListItem& item = m_items.at(i);
    if (role == KindRole)
        return int(item.isSection() ? section : row);
    if (item.isSection())
        return role == TitleRole || role == Qt::DisplayRole ? QVariant(item.title) : QVariant();
    const int r = item.row;
    switch (role) {
    case ThreadRole:
        return QVariant::fromValue(m_rows.at(r));
    case RowRole:
        return r;
    case TimeRole:
        return m_times.value(r);
    case KeyRole:
        return m_keys.at(r);
    case DividerRole:
        // A divider is drawn only between two thread rows: the last row of a day and the last row
        // before the loading item have none.
        return i + 1 < m_items.size() && !m_items.at(i + 1).isSection();
    case AccentRole:
        return m_accents.at(r).isValid() ? QVariant(m_accents.at(r)) : QVariant();
    case Qt::DisplayRole:
        return m_rows.at(r)->subject;
    default:
        return {};
    }
}

// Checks that the new lists are the old ones with one thread's items cut out, and only then
// changes the model. All tests come before beginRemoveRows(), so a false return leaves the model
// untouched and setItems() goes on with the full comparison. Removing a row this way, without a
// reset, lets the view keep its cards and swipe states.
bool PhoneListModel::removeOneRow(const QList<PhoneListItem>& items, const QList<MailThreadPtr>& rows,
                                  const QStringList& times)
{
    const qsizetype removed = m_items.size() - items.size();
    if (times.size() != rows.size() || removed < 1)
        return false;
    const qsizetype gone = indexOfTheOneRemoved(m_rows, rows);
    if (gone < 0)
        return false;
    // The items that go: the row's own, maybe its heading before it and the next one after it.
    const qsizetype at = m_itemOfRow[size_t(gone)];
    if (at < 0)
        return false;
    qsizetype first = at;
    // The heading before the row goes too when the new list no longer has it at that place. From
    // [Today, r0, Yesterday, r1] to [Yesterday, r0], removed is 2 and at is 1; item 0 now reads
    // Yesterday, so first becomes 0 and the gap is items 0 to 1.
    if (at > 0 && m_items.at(at - 1).isSection() && (at - 1 >= items.size() || !(items.at(at - 1) == m_items.at(at - 1))))
        first = at - 1;
    // This also keeps the next loops in range: first can then be at most items.size().
    if (first + removed > m_items.size())
        return false;
    for (qsizetype i = 0; i < first; ++i)
        if (!(items.at(i) == m_items.at(i)))
            return false;
    // Besides the row itself, the gap may hold headings only; another thread in it means the
    // change was a different one.
    for (qsizetype i = first; i < first + removed; ++i)
        if (i != at && !m_items.at(i).isSection())
            return false;
    if (at >= first + removed)
        return false;
    // Items behind the gap must match once their row index is lowered by one, since the rows after
    // the removed thread moved up. An old item with row 5 must now read row 4 when gone is 2.
    for (qsizetype i = first; i < items.size(); ++i) {
        PhoneListItem was = m_items.at(i + removed);
        if (was.row > gone)
            --was.row;
        if (!(items.at(i) == was))
            return false;
    }
    // A time text that changed as well needs more than a removal, so the times are compared with
    // the removed one skipped.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (times.at(i) != m_times.at(i < gone ? i : i + 1))
            return false;

    const int last = int(first + removed - 1);
    // The view's rowsAboutToBeRemoved() runs inside this call and still sees the old items, so the
    // lists and lookup tables may change only after it.
    beginRemoveRows(QModelIndex(), int(first), last);
    m_itemOfKey.remove(m_keys.at(gone));
    // Both lookup tables hold item positions, so the entries behind the gap move up by the number
    // of items removed.
    for (auto it = m_itemOfKey.begin(); it != m_itemOfKey.end(); ++it)
        if (*it > last)
            *it -= int(removed);
    m_items = items;
    m_rows = rows;
    m_times = times;
    m_keys.removeAt(gone);
    m_accents.removeAt(gone);
    m_itemOfRow.erase(m_itemOfRow.begin() + gone);
    for (size_t r = size_t(gone); r < m_itemOfRow.size(); ++r)
        m_itemOfRow[r] -= int(removed);
    endRemoveRows();
    // The row above the gap may have lost its divider.
    if (first > 0)
        emit dataChanged(index(int(first) - 1), index(int(first) - 1));
    return true;
}

// Takes a new list in one of three ways: a single removed thread goes through removeOneRow(), an
// unchanged list is just repainted, and anything else resets the model. A reset makes the view
// drop its cards, so the cheaper ways are tried first.
void PhoneListModel::setItems(const QList<PhoneListItem>& items, const QList<MailThreadPtr>& rows,
                              const QStringList& times, bool loading, bool mixed, const AccountOf& accountOf)
{
    // One thread left (an archive): its row goes without making every item again.
    if (loading == m_loading && mixed == m_mixed && removeOneRow(items, rows, times))
        return;
    bool same = items == m_items && rows.size() == m_rows.size() && loading == m_loading;
    // Threads are compared by pointer, so a thread object replaced by an equal one counts as a
    // change.
    for (qsizetype i = 0; same && i < rows.size(); ++i)
        same = rows.at(i) == m_rows.at(i);
    QList<QColor> accents;
    QStringList keys;
    accents.reserve(rows.size());
    keys.reserve(rows.size());
    // Rows kept from the last call keep their key and colour: after one row
    // came or went, only that one is looked up.
    qsizetype j = 0;
    // The stored colours depend on whether accounts are mixed, so after that switch every row is
    // looked up again.
    const bool sameMix = mixed == m_mixed;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const MailThreadPtr& thread = rows.at(i);
        qsizetype found = -1;
        if (sameMix) {
            // Looking at two old rows is enough to step over one that left. From [A, B, C] to [A,
            // C], C is found at index 2 after B fails at 1. For [A, X, B, C], X is not found and j
            // stays at 1, so B still matches there. The search stays linear in the number of rows.
            for (qsizetype k = j; k < m_rows.size() && k <= j + 1; ++k)
                if (m_rows.at(k) == thread) {
                    found = k;
                    break;
                }
        }
        if (found >= 0) {
            keys.append(m_keys.at(found));
            accents.append(m_accents.at(found));
            j = found + 1;
            continue;
        }
        const auto [accountId, accent] = accountOf ? accountOf(int(i)) : std::pair<QString, QColor>();
        // The account is part of the key so that equal thread ids in two accounts stay apart.
        // Without accountOf the key is just a dash and the thread id.
        keys.append(accountId + u'-' + thread->id);
        accents.append(mixed ? accent : QColor());
    }
    m_mixed = mixed;
    // The same thread objects may hold new contents, such as their unread flag, so all rows are
    // repainted although the lists are equal.
    if (same && times == m_times && keys == m_keys && accents == m_accents) {
        if (!m_items.isEmpty())
            emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    beginResetModel();
    m_items = items;
    m_rows = rows;
    m_times = times;
    m_keys = std::move(keys);
    m_accents = std::move(accents);
    m_loading = loading;
    // Rows that no item shows keep -1, which itemOfRow() hands to its caller.
    m_itemOfRow.assign(size_t(rows.size()), -1);
    m_itemOfKey.clear();
    m_itemOfKey.reserve(m_keys.size());
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (!m_items.at(i).isSection() && m_items.at(i).row < rows.size()) {
            m_itemOfRow[size_t(m_items.at(i).row)] = int(i);
            m_itemOfKey.insert(m_keys.at(m_items.at(i).row), int(i));
        }
    endResetModel();
}

// ------------------------------------------------------------------ delegate

namespace {

// Draws one line, elided at the right, in one of two ways. Without a pattern the laid-out text
// comes from a cache; with one, the line is cut into plain and marked runs that are drawn one
// after another.
void drawLine(QPainter& p, const RowType::Text& style, double x, double top, double width, const QString& text,
              const QRegularExpression& pattern, bool around)
{
    // Centres the font's height in the fixed line height. With a line height of 18, a font height
    // of 16 and an ascent of 12, the baseline is 13 px below top.
    const double baseline = top + (style.lineHeight - style.metrics.height()) / 2 + style.metrics.ascent();
    p.setFont(style.font);
    if (pattern.pattern().isEmpty()) {
        // Shaping and eliding every line of every row on every frame costs most
        // of a frame while the list moves: the laid-out lines are kept.
        static QHash<QString, QStaticText> lines;
        // The width enters the key in quarter pixels, so 100.0 and 100.1 px share the layout under
        // 400. The colour is not in the key because the pen is set at each draw.
        const QString key = style.fontKey + u'\x1f' + QString::number(qRound(width * 4)) + u'\x1f' + text;
        auto it = lines.find(key);
        if (it == lines.end()) {
            // The whole cache is emptied once it has passed 4000 lines, which bounds its memory;
            // the visible lines are laid out again as they are drawn.
            if (lines.size() > 4000)
                lines.clear();
            QStaticText line(style.metrics.elidedText(text, Qt::ElideRight, width));
            line.setTextFormat(Qt::PlainText);
            line.setPerformanceHint(QStaticText::AggressiveCaching);
            line.prepare(QTransform(), style.font);
            it = lines.insert(key, line);
        }
        p.setPen(style.pen);
        // drawStaticText() takes the top left corner and not the baseline, so the ascent is taken
        // off again.
        p.drawStaticText(QPointF(x, baseline - style.metrics.ascent()), *it);
        return;
    }
    const HighlightedText marked = highlightedText(text, pattern, around);
    const QString shown = style.metrics.elidedText(marked.text, Qt::ElideRight, width);
    // The match ranges refer to the full text, while an elided line ends in an ellipsis that is
    // not part of it. For "Invoice fo…" kept is 10 of 11 characters, so a match at 8 of length 3
    // is marked for 2 characters.
    const qsizetype kept = shown == marked.text ? shown.size() : std::max<qsizetype>(0, shown.size() - 1);
    QColor back = MailColors::lavender();
    back.setAlphaF(0.26);
    qsizetype at = 0;
    double cx = x;
    // Draws a piece of the line and moves cx behind it, so the pieces must be drawn from left to
    // right and the matches must come in ascending order.
    const auto run = [&](qsizetype from, qsizetype length, bool mark) {
        if (length <= 0)
            return;
        const QString part = shown.mid(from, length);
        const double w = style.metrics.horizontalAdvance(part);
        if (mark)
            p.fillRect(QRectF(cx, top, w, style.lineHeight), back);
        p.setPen(mark ? QPen(MailColors::text()) : style.pen);
        p.drawText(QPointF(cx, baseline), part);
        cx += w;
    };
    for (const HighlightedText::Range& r : marked.matches) {
        if (r.start >= kept)
            break;
        run(at, r.start - at, false);
        run(r.start, std::min(r.length, kept - r.start), true);
        at = r.start + std::min(r.length, kept - r.start);
    }
    // The rest of the line after the last match, including the ellipsis.
    run(at, shown.size() - at, false);
}

}  // namespace

// Prepares the pattern once per change of terms. No terms give an empty pattern, which sends
// drawLine() down its cached path. Nothing is repainted from here.
void PhoneRowDelegate::setHighlights(const QStringList& terms)
{
    if (terms == m_terms)
        return;
    m_terms = terms;
    m_pattern = terms.isEmpty() ? QRegularExpression() : highlightPattern(terms);
}

// Paints a row from plain values, without a model index. The view calls it directly with
// fractional rectangles; paint() calls it with the whole-pixel rectangle of the style option.
void PhoneRowDelegate::paintRow(QPainter& p, const QRectF& rect, const MailThread& thread, const QString& time,
                                bool selected, bool divider, const QColor& accent, const QRegularExpression& pattern)
{
    p.fillRect(rect, selected ? RowType::selectedBg() : RowType::background());
    const RowType::Text& sender = RowType::senderColored();
    const RowType::Text& timeStyle = RowType::timeColored();
    const RowType::Text& subject = RowType::subjectColored();
    const RowType::Text& preview = RowType::previewColored();
    // The text starts 35 px in: 20 px of side margin and 15 px in which the unread dot stands.
    const double left = rect.left() + 20 + 15;
    const double right = rect.right() - 19;
    const double top = rect.top() + 12;
    const double firstLine = std::max(sender.lineHeight, timeStyle.lineHeight);

    // First line: sender, then the account dot and the time at the end.
    const double timeWidth = timeStyle.metrics.horizontalAdvance(time);
    // The sender gives way to what stands at the end of the line. A 40 px time takes 48 px with
    // its gap, and 61 px when an account dot of 7 px and its 6 px gap come before it.
    double trailing = timeWidth + 8;
    if (accent.isValid())
        trailing += 7 + 6;
    const double senderWidth = std::max(0.0, right - left - trailing);
    drawLine(p, sender, left, top + (firstLine - sender.lineHeight) / 2, senderWidth, thread.sender, {}, false);
    p.setRenderHint(QPainter::Antialiasing);
    if (thread.unread) {
        p.setPen(Qt::NoPen);
        p.setBrush(RowType::unreadDot());
        p.drawEllipse(QRectF(left - 15, top + (firstLine - sender.lineHeight) / 2 + 5.5, 8, 8));
    }
    const double timeX = right - timeWidth;
    if (accent.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(RowType::accountDot(accent));
        p.drawEllipse(QRectF(timeX - 6 - 7, top + (firstLine - 7) / 2, 7, 7));
    }
    // The time is drawn at its own measured width; the extra pixel keeps rounding from eliding it.
    drawLine(p, timeStyle, timeX, top + (firstLine - timeStyle.lineHeight) / 2, timeWidth + 1, time, {}, false);

    const double subjectTop = top + firstLine + 1;
    drawLine(p, subject, left, subjectTop, right - left, thread.subject, pattern, false);
    // With line heights of 19, 18 and 18 px the three lines cover 12 to 69 px below the row's top.
    const double snippetTop = subjectTop + subject.lineHeight + 1;
    drawLine(p, preview, left, snippetTop, right - left, thread.snippet, pattern, true);

    if (divider) {
        // The 0.8 px line on the last whole pixel of the row, so that it never falls between pixels.
        p.setRenderHint(QPainter::Antialiasing, false);
        // A row that ends at 163.6 gets its line at 164 - 1 = 163, one full pixel high and drawn
        // without antialiasing.
        const double y = std::round(rect.bottom()) - 1;
        p.fillRect(QRectF(rect.left() + 20, y, rect.width() - 39, 1), RowType::divider());
    }
}

void PhoneRowDelegate::paintSection(QPainter& p, const QRectF& rect, const QString& title)
{
    p.fillRect(rect, RowType::background());
    const RowType::Text& style = RowType::sectionColored();
    drawLine(p, style, rect.left() + 20, rect.top() + 14, rect.width() - 40, title, {}, false);
}

void PhoneRowDelegate::paintSwipeBackground(QPainter& p, const QRectF& rect, bool remind, bool active,
                                            double strength, double iconScale)
{
    QColor color = remind ? MailColors::swipeRemind() : MailColors::swipeArchive();
    // The colour starts at 35% of its own alpha and reaches all of it at strength 1; strength 0.5
    // gives 0.35 + 0.325 = 0.675. It is translucent, so the plain background is filled in below it
    // first.
    color.setAlphaF(float(color.alphaF() * (0.35 + 0.65 * std::clamp(strength, 0.0, 1.0))));
    p.fillRect(rect, RowType::background());
    p.fillRect(rect, color);
    const QColor fg = active ? MailColors::text() : MailColors::textMuted();
    const QString label = remind ? QStringLiteral("Remind") : QStringLiteral("Done");
    QFont font = RowType::subjectColored().font;
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF fm(font);
    const double baseIcon = 22;
    const double iconSize = baseIcon * iconScale;
    const double labelWidth = fm.horizontalAdvance(label);
    const double cy = rect.center().y();
    // The icon grows about its own centre; the label keeps its place.
    double x = remind ? rect.left() + 24 : rect.right() - 24 - labelWidth - 8 - baseIcon;
    const auto icon = [&](double at) {
        p.save();
        // Half the growth is taken off the start to keep the centre in place: at scale 1.5 the
        // icon is 33 px wide and begins 5.5 px further left.
        p.translate(at + (baseIcon - iconSize) / 2, cy - iconSize / 2);
        if (remind)
            glyphs::clock(p, iconSize, fg);
        else
            glyphs::archiveBox(p, iconSize, fg);
        p.restore();
    };
    p.setFont(font);
    p.setPen(fg);
    const double baseline = cy + (fm.ascent() - fm.descent()) / 2;
    if (remind) {
        icon(x);
        p.drawText(QPointF(x + baseIcon + 8, baseline), label);
    } else {
        p.drawText(QPointF(x, baseline), label);
        icon(x + labelWidth + 8);
    }
}

void PhoneRowDelegate::paintLoading(QPainter& p, const QRectF& rect) const
{
    p.fillRect(rect, RowType::background());
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(MailColors::lavender(), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF circle(rect.center().x() - 11, rect.top() + 24, 22, 22);
    // Qt counts arc angles in sixteenths of a degree and counterclockwise, so the negative start
    // makes a growing angle turn the three-quarter circle clockwise.
    p.drawArc(circle, int(-m_angle * 16), 270 * 16);
}

void PhoneRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = PhoneListModel::Kind(index.data(PhoneListModel::KindRole).toInt());
    // Takes the rectangle as the option gives it. For a thread row, paintEvent() does not come
    // through here but calls paintRow() itself to keep the fractions.
    const QRectF rect = option.rect;
    if (kind == PhoneListModel::loading) {
        paintLoading(*painter, rect);
        return;
    }
    if (kind == PhoneListModel::section) {
        paintSection(*painter, rect, index.data(PhoneListModel::TitleRole).toString());
        return;
    }
    const MailThreadPtr thread = index.data(PhoneListModel::ThreadRole).value<MailThreadPtr>();
    if (!thread)
        return;
    const bool selected = option.state & (QStyle::State_Selected | QStyle::State_Sunken);
    paintRow(*painter, rect, *thread, index.data(PhoneListModel::TimeRole).toString(), selected,
             index.data(PhoneListModel::DividerRole).toBool(), index.data(PhoneListModel::AccentRole).value<QColor>(),
             m_pattern);
}

QSize PhoneRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Item heights come from the view's extents and not from this hint, which just echoes the
    // rectangle it is given.
    return option.rect.size();
}

void PhoneRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const
{
    // The invitation card stands in its row with 16 px at the sides and 6 above and below.
    editor->setGeometry(option.rect.adjusted(16, 6, -16, -6));
}

// ------------------------------------------------------------------ view

PhoneThreadList::PhoneThreadList(Clock& clock, QWidget* parent)
    : QAbstractItemView(parent), m_clock(clock), m_model(new PhoneListModel(this)),
      m_delegate(new PhoneRowDelegate(this))
{
    setObjectName(QStringLiteral("phone-thread-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
    // Qt's own selection is off; the highlighted row is m_selectedRow, which paintEvent() turns
    // into the selected state.
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setMouseTracking(false);
    setItemDelegate(m_delegate);
    setModel(m_model);
    viewport()->setAutoFillBackground(false);
    m_pull = new PullToRefresh(viewport(), [this]() -> QCoro::Task<> {
        QPointer<PhoneThreadList> self(this);
        // The task ends as soon as the refresh action has been called; it does not wait for the
        // refresh to finish.
        if (self && m_actions.refresh)
            m_actions.refresh();
        co_return;
    });
    m_shift = std::make_unique<ViewportShift>(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit scrolled(); });
    // The loading item's circle turns while the next page loads.
    m_spinner = new FrameTicker(viewport(), [this] {
        // 18 degrees a tick make a full turn in 20 ticks. Only the last item, where the loading
        // item stands, is repainted.
        m_spin = std::fmod(m_spin + 18, 360);
        m_delegate->setSpinnerAngle(m_spin);
        const int item = m_model->rowCount() - 1;
        if (item >= 0)
            viewport()->update(visualRect(m_model->index(item)));
    });
    m_spinner->setWanted(false);
    // Following resets is enough, because removeOneRow() is used only when the loading flag is
    // unchanged.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_spinner->setWanted(m_model->loadingItem()); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int start, int end) { rowsRemoved(start, end); });
}

PhoneThreadList::~PhoneThreadList()
{
    // The animations, the timer and the row states hold callbacks into this view, so they go while
    // its members and viewport still exist.
    m_scroll.reset();
    m_fling.reset();
    m_longPress.reset();
    m_states.clear();
}

double PhoneThreadList::pullDistance() const
{
    return m_pull->distance();
}

double PhoneThreadList::overshoot() const
{
    return m_shift->value();
}

// One full height per entry of the model's items, in the same order; the loading item has none.
// The caller must hand in new heights after a reset, since until then the old ones are used for
// the new items.
void PhoneThreadList::setExtents(const QList<double>& extents)
{
    if (extents == m_extents)
        return;
    m_extents = extents;
    rebuildTops();
}

void PhoneThreadList::setCollapse(int item, double factor)
{
    if (item == m_collapseItem && factor == m_collapseFactor)
        return;
    m_collapseItem = item;
    m_collapseFactor = factor;
    rebuildTops();
}

void PhoneThreadList::setBottomMargin(double margin)
{
    if (margin == m_bottomMargin)
        return;
    m_bottomMargin = margin;
    // The bottom margin only lengthens the scroll range, so the tops need no rebuilding, unlike
    // with the top margin, which moves every item.
    updateGeometries();
}

void PhoneThreadList::setTopMargin(double margin)
{
    if (margin == m_topMargin)
        return;
    m_topMargin = margin;
    m_pull->setTop(int(std::lround(margin)));
    rebuildTops();
}

void PhoneThreadList::setSelectedRow(int row)
{
    if (row == m_selectedRow)
        return;
    m_selectedRow = row;
    viewport()->update();
}

void PhoneThreadList::setCardFactory(std::function<QWidget*(int row)> factory)
{
    m_cardFactory = std::move(factory);
    m_noCard.clear();  // the new factory may make cards the old one did not
    placeCards();
}

// The height of an item's slot. One item at a time can be collapsing: 80 px at factor 0.25 take 20
// px, and factors outside 0 to 1 are clamped. An index beyond the extents but inside the model
// gets the loading item's height.
double PhoneThreadList::itemHeight(int item) const
{
    if (item < 0)
        return 0;
    if (item >= m_extents.size())
        return item < m_model->rowCount() ? PhoneListMemo::kLoadingExtent : 0;
    const double full = m_extents.at(item);
    return item == m_collapseItem ? std::clamp(full * m_collapseFactor, 0.0, full) : full;
}

// Sums the slot heights into m_tops, with one entry more than there are items, so that the last
// one is the content's bottom. A top margin of 10 and heights of 34 and 81.8 give 10, 44 and
// 125.8. It must run after every change of items, heights, collapse or top margin.
void PhoneThreadList::rebuildTops()
{
    const int count = m_model->rowCount();
    m_tops.assign(size_t(count) + 1, 0);
    double at = m_topMargin;
    for (int i = 0; i < count; ++i) {
        m_tops[size_t(i)] = at;
        at += itemHeight(i);
    }
    m_tops[size_t(count)] = at;
    updateGeometries();
    viewport()->update();
}

double PhoneThreadList::itemTop(int item) const
{
    if (m_tops.empty())
        return 0;
    // Clamping makes an index past the last item give the bottom of the content.
    return m_tops[size_t(std::clamp<qsizetype>(item, 0, qsizetype(m_tops.size()) - 1))];
}

double PhoneThreadList::contentHeight() const
{
    return m_tops.empty() ? 0 : m_tops.back();
}

int PhoneThreadList::itemAt(double y) const
{
    if (m_tops.size() < 2 || y < 0 || y >= m_tops.back())
        return -1;
    // The item is the one before the first top greater than y. With tops 0, 34 and 115.8, y = 34
    // gives item 1. Fully collapsed items share their top with the next item and are passed over,
    // and a y inside the top margin gives -1.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return int(std::distance(m_tops.begin(), it)) - 1;
}

double PhoneThreadList::scrollOffset() const
{
    return verticalScrollBar()->value();
}

double PhoneThreadList::scrollMaximum() const
{
    return verticalScrollBar()->maximum();
}

void PhoneThreadList::jumpTo(double offset)
{
    QScrollBar* bar = verticalScrollBar();
    // The scroll bar holds whole pixels, so the offset is rounded, then clamped; callers may pass
    // targets beyond either end.
    bar->setValue(std::clamp(int(std::lround(offset)), bar->minimum(), bar->maximum()));
}

void PhoneThreadList::stopScrollAnimation()
{
    m_scroll.reset();
    if (m_fling)
        m_fling->stop();
    // A stopped fling may leave the rows shifted past an end, and nothing else would bring them
    // back; a spring that already runs is left alone.
    if (m_shift->value() != 0 && !m_shift->isSpringing())
        m_shift->springBack(m_clock);
}

void PhoneThreadList::animateToTop(std::chrono::milliseconds duration)
{
    m_scroll = std::make_unique<ClockTween>(m_clock, scrollOffset(), 0.0, duration,
                                            QEasingCurve(QEasingCurve::OutCubic), [this](double v) { jumpTo(v); });
}

bool PhoneThreadList::isAnimating() const
{
    if ((m_scroll && m_scroll->running()) || (m_fling && m_fling->isRunning()) || m_shift->isSpringing())
        return true;
    for (const auto& [key, state] : m_states)
        if (state->offsetAnimation() && state->offsetAnimation()->running())
            return true;
    return false;
}

void PhoneThreadList::startFling(double velocity)
{
    // The list bounces: flung into an end, the rows go past it and spring back.
    if (!m_fling)
        m_fling = std::make_unique<KineticFling>(m_clock, [this](double position) {
            // The fling's position may lie beyond the ends. With a maximum of 1000, position 1030
            // scrolls to 1000 and shifts the rows by -30; position -20 scrolls to 0 and shifts
            // them by 20. The maximum is read at each step because the content can change during a
            // fling.
            const double clamped = std::clamp(position, 0.0, scrollMaximum());
            jumpTo(clamped);
            m_shift->set(clamped - position);
        });
    m_fling->start(scrollOffset(), velocity, 0, scrollMaximum(), true);
}

SwipeableThreadRow* PhoneThreadList::rowState(const QString& key) const
{
    const auto it = m_states.find(key);
    return it == m_states.end() ? nullptr : it->second.get();
}

QRect PhoneThreadList::visualRect(const QModelIndex& index) const
{
    // The tops can be older than the model while it changes, so an index they do not cover yet
    // gets an empty rectangle.
    if (!index.isValid() || index.row() >= int(m_tops.size()) - 1)
        return {};
    const int i = index.row();
    // A row keeps its natural height while its slot shrinks.
    const double height = i < m_extents.size() ? m_extents.at(i) : itemHeight(i);
    // Includes the row's sideways swipe. Qt places index widgets by this rectangle, which is how
    // an invitation card moves along with its row.
    QRect rect(0, int(std::lround(itemTop(i) - scrollOffset())), viewport()->width(), int(std::lround(height)));
    const QString key = m_model->keyAtItem(i);
    if (!key.isEmpty())
        if (SwipeableThreadRow* state = rowState(key))
            rect.translate(int(std::lround(state->displacement())), 0);
    return rect;
}

// Scrolls by the least that brings the item into view and ignores the hint; an item already fully
// visible does not move the list.
void PhoneThreadList::scrollTo(const QModelIndex& index, ScrollHint)
{
    if (!index.isValid())
        return;
    const double top = itemTop(index.row());
    const double bottom = top + itemHeight(index.row());
    const double view = viewport()->height();
    if (top < scrollOffset())
        jumpTo(top);
    else if (bottom > scrollOffset() + view)
        jumpTo(bottom - view);
}

QModelIndex PhoneThreadList::indexAt(const QPoint& point) const
{
    // Tests against the slots, so a swiped row is still found where it rests and a collapsing one
    // just in what is left of its height.
    const int item = itemAt(point.y() + scrollOffset());
    return item >= 0 ? m_model->index(item) : QModelIndex();
}

QModelIndex PhoneThreadList::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    // Keeps the current index, so cursor keys do not move through the items.
    return currentIndex();
}

int PhoneThreadList::verticalOffset() const
{
    return verticalScrollBar()->value();
}

void PhoneThreadList::updateGeometries()
{
    const double view = viewport()->height();
    // Rounded up so that the last fraction of a pixel can be reached: content of 1000.4 and a
    // margin of 80 in a 700 px view give 381. Content shorter than the view gives 0.
    const int maximum = int(std::ceil(std::max(0.0, contentHeight() + m_bottomMargin - view)));
    verticalScrollBar()->setRange(0, maximum);
    verticalScrollBar()->setPageStep(int(view));
    verticalScrollBar()->setSingleStep(40);
    QAbstractItemView::updateGeometries();
    placeCards();
}

void PhoneThreadList::scrollContentsBy(int, int)
{
    // Repaints everything instead of moving the old pixels, and lets placeCards() make, drop and
    // move cards for the new offset.
    viewport()->update();
    placeCards();
}

void PhoneThreadList::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    for (auto& [key, state] : m_states)
        state->setWidth(viewport()->width());
    updateGeometries();
}

// Runs after the model's lookup tables hold the new items, so states whose key is still listed
// survive and only the others are dropped.
void PhoneThreadList::reset()
{
    QAbstractItemView::reset();
    // The reset took the index widgets along.
    m_cards.clear();
    m_noCard.clear();
    dropGoneStates();
    if (m_collapseItem >= m_model->rowCount())
        m_collapseItem = -1;
    rebuildTops();
}

void PhoneThreadList::dropGoneStates()
{
    // Gesture state belongs to rows; rows that are gone take theirs along.
    for (auto it = m_states.begin(); it != m_states.end();) {
        const bool kept = m_model->itemOfKey(it->first) >= 0;
        // The pressed row's state stays while a gesture runs even if the row is gone, because
        // moveTo() and releaseAt() still look it up. dropRestedStates() removes it later, once it
        // is at rest.
        if (!kept && !(m_gesture != Gesture::none && it->first == m_pressKey))
            it = m_states.erase(it);
        else
            ++it;
    }
}

void PhoneThreadList::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    rebuildTops();
}

// Cuts the heights while the old positions still hold, so that rowsRemoved() can rebuild the tops
// from matching lists. The extents may be shorter than the model, hence the lower of the two ends:
// removing 3 to 4 from ten heights takes min(4, 9) - 3 + 1 = 2.
void PhoneThreadList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The heights of the items that go leave with them; the rest keep theirs.
    if (start < m_extents.size())
        m_extents.remove(start, std::min<qsizetype>(end, m_extents.size() - 1) - start + 1);
    // Keeps the collapse on the same row: item 7 becomes 5 when 3 to 4 go. If the collapsed item
    // itself goes, nothing collapses any more.
    if (m_collapseItem > end)
        m_collapseItem -= end - start + 1;
    else if (m_collapseItem >= start)
        m_collapseItem = -1;
}

void PhoneThreadList::rowsRemoved(int, int)
{
    dropGoneStates();
    rebuildTops();
}

void PhoneThreadList::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRect area = event->rect();
    p.fillRect(area, RowType::background());
    const double offset = scrollOffset();
    const double width = viewport()->width();
    // itemAt() gives -1 inside the top margin or past the content; painting then starts at the
    // first item.
    int item = std::max(0, itemAt(offset + area.top()));
    const int count = m_model->rowCount();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (; item < count; ++item) {
        const double top = itemTop(item) - offset;
        if (top > area.bottom())
            break;
        const double slot = itemHeight(item);
        if (slot <= 0)
            continue;
        const QModelIndex index = m_model->index(item);
        const QRectF slotRect(0, top, width, slot);
        // A collapsing row is painted at its full height and clipped to its slot, so it is cut off
        // from below and not squeezed.
        const double natural = item < m_extents.size() ? m_extents.at(item) : slot;
        const QString key = m_model->keyAtItem(item);
        const SwipeableThreadRow* state = key.isEmpty() ? nullptr : rowState(key);
        const double dx = state ? state->displacement() : 0;
        p.save();
        p.setClipRect(slotRect);
        // The coloured ground is drawn first and the moved row over it, which leaves it visible
        // beside the row. A move to the right shows the reminder, one to the left the archive.
        if (dx != 0)
            PhoneRowDelegate::paintSwipeBackground(p, slotRect, dx > 0, state->armed(), state->backgroundStrength(),
                                                   state->iconScale());
        option.rect = QRectF(dx, top, width, natural).toRect();
        option.state = QStyle::State_Enabled;
        const int row = m_model->rowAtItem(item);
        if (row >= 0 && row == m_selectedRow)
            option.state |= QStyle::State_Selected;
        if (state && state->pressed())
            option.state |= QStyle::State_Sunken;
        const QRectF rowRect(dx, top, width, natural);
        const bool selected = option.state & (QStyle::State_Selected | QStyle::State_Sunken);
        // A row with a card gets its background only; the card widget draws itself on top.
        if (row >= 0 && indexWidget(index)) {
            p.fillRect(rowRect, selected ? RowType::selectedBg() : RowType::background());
        } else if (row >= 0) {
            // Rows are painted at their exact fractional place: 81.8 px rows do not round.
            PhoneRowDelegate::paintRow(p, rowRect, *m_model->rows().at(row), m_model->timeAtRow(row), selected,
                                       index.data(PhoneListModel::DividerRole).toBool(),
                                       index.data(PhoneListModel::AccentRole).value<QColor>(), m_delegate->pattern());
        } else {
            // Headings and the loading item come through the delegate, at whole pixels.
            m_delegate->paint(&p, option, index);
        }
        p.restore();
    }
}

// ---- invitation cards

void PhoneThreadList::placeCards()
{
    if (!m_cardFactory || m_tops.size() < 2)
        return;
    // Cards live only for rows within 500 px of the screen.
    const double from = scrollOffset() - 500;
    const double to = scrollOffset() + viewport()->height() + 500;
    const int count = int(m_model->items().size());
    const int first = std::max(0, itemAt(std::max(0.0, from)));
    // A lower edge past the content gives -1, which then means up to the last item. With contents
    // of 900 px and an edge at 1200, all items from first on are covered.
    int last = itemAt(to);
    if (last < 0)
        last = count - 1;
    // Cards that went far off are dropped.
    bool dropped = false;
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        const int item = indexOfKey(it.key());
        if (!it.value() || item < first || item > last) {
            // Setting a null widget makes the view let go of the card. A key that is no longer in
            // the model has no index to clear.
            if (it.value() && item >= 0)
                setIndexWidget(m_model->index(item), nullptr);
            it = m_cards.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    for (int item = first; item <= last && item < count; ++item) {
        const int row = m_model->rowAtItem(item);
        if (row < 0)
            continue;
        const QString key = m_model->keyAtItem(item);
        // Rows the factory made no card for are remembered, so that it is not asked again at each
        // scroll step. A reset or a new factory clears that memory.
        if (m_cards.contains(key) || m_noCard.contains(key))
            continue;
        if (QWidget* made = m_cardFactory(row)) {
            // Filters are in place before the card is shown in its row, so that its first press
            // already reaches the row's gestures.
            watchCard(made);
            setIndexWidget(m_model->index(item), made);
            m_cards.insert(key, made);
        } else {
            m_noCard.insert(key);
        }
    }
    // Moves the remaining cards to their current rectangles; after a drop this runs even when no
    // card is left.
    if (!m_cards.isEmpty() || dropped)
        updateEditorGeometries();
}

// ---- gestures

SwipeableThreadRow* PhoneThreadList::ensureState(int item)
{
    const QString key = m_model->keyAtItem(item);
    if (key.isEmpty())
        return nullptr;
    if (SwipeableThreadRow* state = rowState(key))
        return state;
    SwipeableThreadRow::Callbacks callbacks;
    QPointer<PhoneThreadList> self(this);
    const int row = m_model->rowAtItem(item);
    // Asked once, when the state is made. A row that does not act gets no archive or remind
    // callback, but its state still takes presses and drags.
    const bool acts = !m_actions.acts || m_actions.acts(row);
    if (acts) {
        callbacks.archive = [self, key] {
            if (!self)
                return;
            const int item = self->indexOfKey(key);
            if (item >= 0 && self->m_actions.archive)
                self->m_actions.archive(self->m_model->rowAtItem(item));
        };
        callbacks.remind = [self, key]() -> QCoro::Task<> {
            if (!self)
                co_return;
            const int item = self->indexOfKey(key);
            if (item >= 0 && self->m_actions.remind) {
                auto run = self->m_actions.remind(self->m_model->rowAtItem(item));
                // The reminder's task is awaited to its end, and nothing of the view is touched
                // afterwards, since it may be gone by then.
                co_await run;
            }
        };
    }
    callbacks.collapse = [self, key](std::optional<double> factor) {
        if (!self)
            return;
        // The item is -1 when the row has already left the list, and the action is called with
        // that too.
        const int item = self->indexOfKey(key);
        if (self->m_actions.collapse)
            self->m_actions.collapse(item, factor);
    };
    callbacks.changed = [self] {
        if (self) {
            // The row is painted by the view but its card is a widget, so a swipe step has to
            // repaint the one and move the other.
            self->viewport()->update();
            self->updateEditorGeometries();
        }
    };
    callbacks.rested = [self] {
        if (self)
            self->dropRestedStates();
    };
    auto state = std::make_unique<SwipeableThreadRow>(m_clock, std::move(callbacks));
    state->setWidth(viewport()->width());
    SwipeableThreadRow* raw = state.get();
    m_states.emplace(key, std::move(state));
    return raw;
}

int PhoneThreadList::indexOfKey(const QString& key) const
{
    return m_model->itemOfKey(key);
}

void PhoneThreadList::dropRestedStates()
{
    if (m_dropQueued)
        return;
    m_dropQueued = true;
    QPointer<PhoneThreadList> self(this);
    // Deleting waits for the event loop because a state reports its rest from inside its own code
    // and must not be destroyed while that runs. The flag folds several requests into one pass.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_dropQueued = false;
        for (auto it = self->m_states.begin(); it != self->m_states.end();) {
            if (it->second->atRest() && !(self->m_gesture != Gesture::none && it->first == self->m_pressKey))
                it = self->m_states.erase(it);
            else
                ++it;
        }
    });
}

// Starts a gesture, whose kind is still open. Whatever moved the list stops first, so the finger
// catches it where it is, and the scroll offset at that moment becomes the base for dragging.
void PhoneThreadList::pressAt(QPointF position, QPoint global, bool onCard)
{
    stopScrollAnimation();
    m_gesture = Gesture::pending;
    m_pressPos = position;
    m_lastPos = position;
    m_pressGlobal = global;
    m_pressScroll = scrollOffset();
    m_samples.clear();
    m_samples.add(m_clock.now().microsSinceEpoch(), position);
    m_pressItem = itemAt(position.y() + scrollOffset());
    m_pressKey = m_model->keyAtItem(m_pressItem);
    // A press on a heading, the loading item or empty space stays pending, so it can still scroll,
    // but it has no long press or pressed look.
    if (m_pressKey.isEmpty())
        return;
    // A row with an invitation card takes no tap of its own, also around the card.
    onCard = onCard || m_cards.contains(m_pressKey);
    m_pressOnCard = onCard;
    if (!onCard)
        if (SwipeableThreadRow* state = ensureState(m_pressItem))
            state->setPressed(true);
    QPointer<PhoneThreadList> self(this);
    m_longPress = m_clock.startTimer(kLongPress, [self] {
        if (!self || self->m_gesture != Gesture::pending)
            return;
        // Leaving the pending state makes moveTo() ignore later moves and keeps the release from
        // opening the thread.
        self->m_gesture = Gesture::longPressed;
        if (SwipeableThreadRow* state = self->rowState(self->m_pressKey))
            state->setPressed(false);
        hapticFeedback(HapticImpact::medium);
        // The row is looked up again by its key, since the list may have changed during the wait;
        // if it is gone, no menu opens.
        const int item = self->indexOfKey(self->m_pressKey);
        const int row = self->m_model->rowAtItem(item);
        const bool acts = !self->m_actions.acts || self->m_actions.acts(row);
        if (row >= 0 && acts && self->m_actions.menu)
            self->m_actions.menu(row, self->m_pressGlobal);
    });
}

void PhoneThreadList::moveTo(QPointF position)
{
    if (m_gesture == Gesture::none || m_gesture == Gesture::longPressed)
        return;
    m_samples.add(m_clock.now().microsSinceEpoch(), position);
    const QPointF total = position - m_pressPos;
    if (m_gesture == Gesture::pending) {
        // Once past the slop, the larger direction decides: (30, 20) swipes, (20, 30) scrolls, and
        // equal parts scroll. The choice then holds until release.
        const bool horizontal = std::abs(total.x()) > kTouchSlop && std::abs(total.x()) > std::abs(total.y());
        const bool vertical = !horizontal && std::abs(total.y()) > kTouchSlop;
        if (!horizontal && !vertical)
            return;
        m_longPress.reset();
        if (SwipeableThreadRow* state = rowState(m_pressKey))
            state->setPressed(false);
        // Without a thread under the finger there is nothing to swipe, so a sideways move there
        // becomes a scroll.
        if (horizontal && !m_pressKey.isEmpty()) {
            m_gesture = Gesture::horizontal;
            SwipeableThreadRow* state = ensureState(indexOfKey(m_pressKey));
            if (state) {
                state->dragStart();
                // Hands over the whole way since the press, slop included, so the row catches up
                // with the finger; later moves add just the step from m_lastPos.
                state->dragUpdate(position.x() - m_pressPos.x());
            }
            m_lastPos = position;
            return;
        }
        m_gesture = Gesture::vertical;
    }
    if (m_gesture == Gesture::horizontal) {
        if (SwipeableThreadRow* state = rowState(m_pressKey))
            state->dragUpdate(position.x() - m_lastPos.x());
    } else if (m_gesture == Gesture::vertical) {
        // Worked out from the press and not step by step, so the finger stays on the same spot of
        // the content. Pressed at offset 50 and moved down 80 px, the target is -30: the list
        // stands at 0 and the pull is 30.
        const double target = m_pressScroll - total.y();
        if (target < 0) {
            jumpTo(0);
            m_pull->pull(-target);
        } else {
            // Ends a pull when the finger has moved back up, before the list scrolls again. Below,
            // with a maximum of 1000, target 1040 leaves the scroll bar at 1000 and shifts the
            // rows by -20.
            m_pull->pull(0);
            jumpTo(target);
            // Past the bottom the rows follow the finger half way.
            m_shift->set(std::min(0.0, (scrollMaximum() - target) / 2));
        }
    }
    m_lastPos = position;
}

void PhoneThreadList::releaseAt(QPointF position)
{
    m_longPress.reset();
    const Gesture gesture = m_gesture;
    // Cleared before any action is called, so that a list change made by the action no longer sees
    // a gesture in progress.
    m_gesture = Gesture::none;
    if (gesture == Gesture::none)
        return;
    if (position != m_lastPos)
        m_samples.add(m_clock.now().microsSinceEpoch(), position);
    SwipeableThreadRow* state = rowState(m_pressKey);
    if (state)
        state->setPressed(false);
    switch (gesture) {
    case Gesture::pending: {
        // Looked up by key: the thread pressed is the one opened, even if it moved meanwhile, and
        // none is opened if it left.
        const int item = indexOfKey(m_pressKey);
        const int row = m_model->rowAtItem(item);
        if (row >= 0 && !m_pressOnCard && m_actions.open)
            m_actions.open(row);
        break;
    }
    case Gesture::horizontal:
        if (state)
            state->dragEnd(m_samples.velocity().x());
        break;
    // One of three endings: an open pull is released, rows beyond the bottom spring back, and
    // otherwise the list flings. The velocity is negated because a finger moving up increases the
    // scroll offset.
    case Gesture::vertical:
        if (m_pull->distance() > 0)
            m_pull->release();
        else if (m_shift->value() != 0)
            m_shift->springBack(m_clock);
        else
            startFling(-m_samples.velocity().y());
        break;
    default:
        break;
    }
    m_samples.clear();
    dropRestedStates();
}

// Ends the gesture without opening, archiving or flinging anything; rows shifted past an end still
// spring back.
void PhoneThreadList::cancelGesture()
{
    m_longPress.reset();
    if (SwipeableThreadRow* state = rowState(m_pressKey))
        state->setPressed(false);
    m_gesture = Gesture::none;
    m_samples.clear();
    if (m_shift->value() != 0)
        m_shift->springBack(m_clock);
    dropRestedStates();
}

void PhoneThreadList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    pressAt(event->position(), event->globalPosition().toPoint(), false);
}

void PhoneThreadList::mouseMoveEvent(QMouseEvent* event)
{
    moveTo(event->position());
}

void PhoneThreadList::mouseReleaseEvent(QMouseEvent* event)
{
    // The release that eventFilter() sends to a card can travel up to the viewport if the card
    // ignores it; it must not end the gesture that has just begun.
    if (event->button() != Qt::LeftButton || m_cancellingPress)
        return;
    releaseAt(event->position());
}

void PhoneThreadList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second tap is a tap.
    mousePressEvent(event);
}

bool PhoneThreadList::viewportEvent(QEvent* event)
{
    return QAbstractItemView::viewportEvent(event);
}

// The card and every widget in it, also those it makes later (a card builds
// itself again once its invitation has loaded).
void PhoneThreadList::watchCard(QWidget* card)
{
    // Qt does not install the same filter twice on one object, so walking over widgets already
    // watched does no harm.
    card->installEventFilter(this);
    for (QWidget* child : card->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool PhoneThreadList::eventFilter(QObject* watched, QEvent* event)
{
    // An invitation card takes its own taps; its row still swipes and presses long.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && event->type() == QEvent::ChildAdded) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watchCard(child);
        return false;
    }
    // Events of objects outside the viewport go to the base class.
    if (!widget || !viewport()->isAncestorOf(widget))
        return QAbstractItemView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // The card receives the press as well, so its buttons react; the mark that it began on a
        // card keeps releaseAt() from opening the thread.
        if (e->button() == Qt::LeftButton)
            pressAt(widget->mapTo(viewport(), e->position()), e->globalPosition().toPoint(), true);
        return false;
    }
    case QEvent::MouseMove: {
        if (m_cancellingPress)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        const bool wasPending = m_gesture == Gesture::pending;
        moveTo(widget->mapTo(viewport(), e->position()));
        const bool taken = m_gesture == Gesture::horizontal || m_gesture == Gesture::vertical;
        // Done once, on the move that turns a pending press into a swipe or a scroll.
        if (taken && wasPending) {
            // The row takes the finger: the card's pressed button lets go without a click.
            m_cancellingPress = true;
            // A position far outside the widget, because a button released away from itself does
            // not click. The flag makes this filter and mouseReleaseEvent() pass over the event.
            const QPointF away(-100000, -100000);
            QMouseEvent release(QEvent::MouseButtonRelease, away, widget->mapToGlobal(away), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(widget, &release);
            m_cancellingPress = false;
        }
        // From here on the moves are kept from the card, so that it does not react to the finger
        // that drags its row.
        return taken;
    }
    case QEvent::MouseButtonRelease: {
        if (m_cancellingPress)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        // A plain tap belongs to the card: the row's gesture is dropped without an action, and the
        // release goes on to the card for its own click.
        if (m_gesture == Gesture::pending) {
            cancelGesture();
            return false;
        }
        // A release that ends a swipe, a scroll or a long press is kept from the card. Without a
        // gesture, releaseAt() returns early and the card gets the event.
        const bool consumed = m_gesture != Gesture::none;
        releaseAt(widget->mapTo(viewport(), e->position()));
        return consumed;
    }
    default:
        return QAbstractItemView::eventFilter(watched, event);
    }
}
