/*
 * Draws mail rows straight from model roles and turns mouse events on them into open or toggle
 * requests. paint fetches a row's shortened texts, chip widths and search marks from layoutFor,
 * which builds them once and caches them, then places them from left to right and the time, dot
 * and clip from the right. Both methods use the same spacing constants and column widths, so a
 * change to one side's arithmetic must be made in the other. Setters that affect cached texts
 * clear the cache. Hit tests reuse the rectangles used for painting, so clicks and tooltips match
 * what is drawn.
 */
#include "inbox/desktop_mail_row_delegate.h"

#include "inbox/desktop_row_type.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/search/highlighted_text.h"
#include "theme/mail_colors.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

using Model = InboxThreadListModel;

// Left inset, gutter and gutter gap add up to 23 pixels, where the sender column starts.
constexpr double kInsetLeft = 6;
constexpr double kInsetRight = 12;
constexpr double kHairline = 0.5;
constexpr double kEdge = 3;
constexpr double kGutter = 14;
constexpr double kGutterGap = 3;
constexpr double kSenderGap = 14;
constexpr double kSubjectGap = 13;
constexpr double kClipGap = 9;
constexpr double kClipSize = 15;
constexpr double kDotGap = 10;
constexpr double kDotSize = 7;
constexpr double kTimeGap = 11;
constexpr double kTimeWidth = 58;
constexpr double kUnreadDot = 6;
constexpr double kCheckSize = 14;
constexpr double kUserChipPadX = 6;
constexpr double kUserChipPadY = 1;
constexpr double kUserChipGap = 6;
constexpr double kLabelChipPadX = 5;
constexpr double kLabelChipPadY = 2;
constexpr double kLabelChipGap = 7;
// The cache is emptied as a whole once it holds more than this many layouts, rather than dropping
// the oldest.
constexpr int kLayoutCacheLimit = 400;

// Rows hold one line: a line break in a subject or snippet reads as a space.
QString oneLine(QString text)
{
    // The test leaves the usual text without breaks untouched and still shared with the caller. A
    // "\r\n" pair becomes two spaces.
    if (text.contains(u'\n') || text.contains(u'\r')) {
        text.replace(u'\r', u' ');
        text.replace(u'\n', u' ');
    }
    return text;
}

// QPainter places text by its baseline, not its middle. With ascent 12 and descent 4 the baseline
// lies 4 below the centre, so the text reaches 8 pixels up and 8 down.
double baseline(const DesktopRowType::Text& style, double centreY)
{
    return centreY + (style.metrics.ascent() - style.metrics.descent()) / 2;
}

void drawText(QPainter& p, const DesktopRowType::Text& style, double x, double centreY, const QString& text)
{
    p.setFont(style.font);
    p.setPen(style.pen);
    p.drawText(QPointF(x, baseline(style, centreY)), text);
}

// The path is scaled from a 24-unit square, so a 15-pixel box gives a factor of 0.625. The
// transform is put back afterwards, but the pen and brush stay changed: callers must set their own
// before drawing again.
void drawIcon(QPainter& p, const QPainterPath& path, const QRectF& box, const QBrush& brush)
{
    const QTransform before = p.transform();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPath(path);
    p.setTransform(before);
}

// The text as shown at `width`, with the search words in it marked.
QString markedText(const DesktopRowType::Text& style, const QString& text, const QRegularExpression& pattern,
                   bool around, double width, QList<QPair<qsizetype, qsizetype>>& marks)
{
    // Without search words the text is just shortened, and `marks` stays as it was passed in.
    if (pattern.pattern().isEmpty())
        return style.metrics.elidedText(text, Qt::ElideRight, width);
    const HighlightedText marked = highlightedText(text, pattern, around);
    const QString shown = style.metrics.elidedText(marked.text, Qt::ElideRight, width);
    // A cut text keeps its start and ends in "…": marks stop where it was cut.
    const qsizetype kept = shown == marked.text ? shown.size() : std::max<qsizetype>(0, shown.size() - 1);
    for (const HighlightedText::Range& r : marked.matches) {
        // Stopping here assumes that the matches come in rising order of start.
        if (r.start >= kept)
            break;
        // If "Invoice for May" is cut to "Invoice fo…", 10 characters are kept, and the match (8,
        // 3) on "for" shrinks to (8, 2), so the ellipsis is not marked.
        marks.append({r.start, std::min(r.length, kept - r.start)});
    }
    return shown;
}

// Draws the text as alternating plain and marked stretches, moving x on by the measured width of
// each. The marks must be in rising order and must not overlap, as markedText passes them on from
// the matches.
void drawMarkedText(QPainter& p, const DesktopRowType::Text& style, double x, double centreY, const QString& text,
                    const QList<QPair<qsizetype, qsizetype>>& marks)
{
    if (marks.isEmpty()) {
        p.setFont(style.font);
        p.setPen(style.pen);
        p.drawText(QPointF(x, centreY + (style.metrics.ascent() - style.metrics.descent()) / 2), text);
        return;
    }
    QColor back = MailColors::lavender();
    back.setAlphaF(0.26);
    const QPen markPen(MailColors::text());
    const double y = centreY + (style.metrics.ascent() - style.metrics.descent()) / 2;
    const double height = style.metrics.height();
    p.setFont(style.font);
    qsizetype at = 0;
    const auto run = [&](qsizetype from, qsizetype length, bool marked) {
        // Empty stretches occur when a mark starts the text, ends it or touches the next one.
        if (length <= 0)
            return;
        const QString stretch = text.mid(from, length);
        const double width = style.metrics.horizontalAdvance(stretch);
        if (marked)
            p.fillRect(QRectF(x, centreY - height / 2, width, height), back);
        p.setPen(marked ? markPen : style.pen);
        p.drawText(QPointF(x, y), stretch);
        x += width;
    };
    // For 12 characters and the mark (4, 3), this draws 0–4 plain and 4–7 marked; the call after
    // the loop draws 7–12 plain.
    for (const auto& [start, length] : marks) {
        run(at, start - at, false);
        run(start, length, true);
        at = start + length;
    }
    run(at, text.size() - at, false);
}

// The separator at the bottom is left out, so a 47-pixel row starting at 0 has its centre at
// 23.25.
double contentCentre(const QRect& row)
{
    return row.top() + (row.height() - kHairline) / 2;
}

}  // namespace

DesktopMailRowDelegate::ColumnWidths DesktopMailRowDelegate::columnWidths(double areaWidth,
                                                                          bool calendarSidebarShown)
{
    const double pane = sidePaneWidth(areaWidth, calendarSidebarShown);
    // For an area of 1200 without the calendar the pane takes 288, g is 869, and the columns
    // become about 174 and 269. In a very narrow area g stops at 0 and the lower limits apply.
    const double g = std::max(0.0, areaWidth - 43 - pane);
    return ColumnWidths{std::clamp(0.2 * g, 118.0, 210.0), std::clamp(0.31 * g, 190.0, 390.0)};
}

double DesktopMailRowDelegate::sidePaneWidth(double areaWidth, bool calendarSidebarShown)
{
    if (!calendarSidebarShown)
        return std::clamp(0.24 * areaWidth, 280.0, 370.0);
    // Below 1100 the day sidebar gives up to 60 px so the list keeps
    // readable snippets (240 at the 900 px minimum).
    const double least = std::clamp(0.3 * areaWidth - 30, 240.0, 300.0);
    // At 1000 pixels the least width is 270 while 24 % is just 240, so the pane gets 270. `least`
    // never exceeds 300, which keeps the clamp's limits in order.
    return std::clamp(0.24 * areaWidth, least, 400.0);
}

DesktopMailRowDelegate::DesktopMailRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void DesktopMailRowDelegate::setHighlights(const QStringList& terms)
{
    if (terms == m_highlights)
        return;
    m_highlights = terms;
    m_highlightPattern = highlightPattern(terms);
    // The cached layouts hold texts and marks made with the old pattern, and the cache key does
    // not include the words. No repaint is requested here; that is up to the caller.
    m_layouts.clear();
}

void DesktopMailRowDelegate::setColumnWidths(ColumnWidths widths)
{
    m_widths = widths;
    // Column widths are not part of the cache key either, so texts cut to the old widths must go.
    m_layouts.clear();
}

void DesktopMailRowDelegate::setUpView(QListView& view)
{
    // This lets the view take one size hint for all rows, which holds because sizeHint returns a
    // constant.
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    // Tracking and the hover attribute bring mouse moves without a pressed button, which the hover
    // background in paint depends on.
    view.setMouseTracking(true);
    view.viewport()->setAttribute(Qt::WA_Hover);
    view.viewport()->setCursor(Qt::PointingHandCursor);
}

QRectF DesktopMailRowDelegate::gutterRect(const QRect& row)
{
    return QRectF(row.left() + kInsetLeft, row.top(), kGutter, row.height() - kHairline);
}

QRectF DesktopMailRowDelegate::accountDotRect(const QRect& row)
{
    // Built from left and width because QRect::right() is one pixel less than their sum. For a row
    // 800 wide starting at 0 this gives 719, so the dot spans 712 to 719.
    const double right = row.left() + row.width() - kInsetRight - kTimeWidth - kTimeGap;
    return QRectF(right - kDotSize, contentCentre(row) - kDotSize / 2, kDotSize, kDotSize);
}

QSize DesktopMailRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // No width of its own: a row is as wide as the list, with or without a scroll bar.
    return QSize(0, kRowHeight);
}

// Returns the cached layout of a row or builds it. The reference points into the hash, so it must
// not be kept across another call, which may clear the cache or insert into it.
const DesktopMailRowDelegate::Layout& DesktopMailRowDelegate::layoutFor(const QModelIndex& index,
                                                                        int rowWidth) const
{
    const DesktopRowType& type = DesktopRowType::current();
    // Row width and type object are shared by the whole cache, so a change in either empties it.
    // The type is compared by address.
    if (rowWidth != m_layoutWidth || &type != m_layoutType || m_layouts.size() > kLayoutCacheLimit) {
        m_layouts.clear();
        m_layoutWidth = rowWidth;
        m_layoutType = &type;
    }
    const bool showsAccount = index.data(Model::ShowsAccountRole).toBool();
    // The lowest bit separates layouts with and without the account dot: revision 21 with the dot
    // gives 43. The row itself is not in the key, so rows that differ must have different
    // revisions or they would share one layout.
    const quint64 key = (index.data(Model::RevisionRole).toULongLong() << 1) | (showsAccount ? 1 : 0);
    const auto found = m_layouts.constFind(key);
    if (found != m_layouts.cend())
        return *found;

    Layout layout;
    const bool unread = index.data(Model::UnreadRole).toBool();
    // Measured in the font that paint picks by the same role; otherwise the cut would not fit the
    // drawn text.
    const DesktopRowType::Text& sender = unread ? type.senderUnread : type.senderRead;
    layout.sender = sender.metrics.elidedText(oneLine(index.data(Model::SenderRole).toString()),
                                              Qt::ElideRight, m_widths.sender);

    double chips = 0;
    for (const QString& name : index.data(Model::UserLabelNamesRole).toStringList()) {
        // A name 40 pixels wide makes a chip of 52 and, with the gap after it, takes 58 from the
        // subject.
        const double width = type.userChip.metrics.horizontalAdvance(name) + 2 * kUserChipPadX;
        layout.userChips.append(Chip{name, width});
        chips += width + kUserChipGap;
    }
    const QVariant label = index.data(Model::LabelTextRole);
    if (label.isValid()) {
        const QString text = label.toString();
        const double width = type.labelChip.metrics.horizontalAdvance(text) + 2 * kLabelChipPadX;
        layout.labelChip = Chip{text, width};
        chips += width + kLabelChipGap;
        const QVariant colour = index.data(Model::LabelColorRole);
        // Rows whose label has no colour of its own get the type's default brush.
        layout.labelChipBrush = colour.isValid() ? QBrush(colour.value<QColor>()) : type.labelChipDefaultBrush;
        // A chip colour may come from another palette than the text's.
        layout.labelChipPen = QPen(MailColors::labelTextOn(layout.labelChipBrush.color()));
    }
    // Chips come first and the subject gets the rest of the column. When they need more than the
    // column the rest is 0, and the clip in paint cuts them off.
    const double subjectWidth = std::max(0.0, m_widths.subject - chips);
    layout.subject = markedText(type.subject, oneLine(index.data(Model::SubjectRole).toString()),
                                m_highlightPattern, false, subjectWidth, layout.subjectMarks);

    // What is left between the fixed parts: with a row of 800 and columns of 118 and 190 this is
    // 361. An attachment takes 24 of it and the account dot 17, leaving 320 with both.
    double snippetWidth = rowWidth - kInsetLeft - kGutter - kGutterGap - m_widths.sender - kSenderGap
        - m_widths.subject - kSubjectGap - kTimeGap - kTimeWidth - kInsetRight;
    if (index.data(Model::HasAttachmentRole).toBool())
        snippetWidth -= kClipGap + kClipSize;
    if (showsAccount)
        snippetWidth -= kDotGap + kDotSize;
    // In a row too narrow for a snippet both the text and its marks stay empty, so nothing is
    // drawn there.
    layout.snippet = snippetWidth > 0 ? markedText(type.snippet, oneLine(index.data(Model::SnippetRole).toString()),
                                                   m_highlightPattern, true, snippetWidth, layout.snippetMarks)
                                      : QString();

    layout.time = type.time.metrics.elidedText(index.data(Model::TimeLabelRole).toString(),
                                               Qt::ElideRight, kTimeWidth);
    // Kept so that paint can align the time to the right without measuring it again.
    layout.timeWidth = type.time.metrics.horizontalAdvance(layout.time);
    if (showsAccount)
        layout.accountBrush = QBrush(index.data(Model::AccountAccentRole).value<QColor>());
    return *m_layouts.insert(key, std::move(layout));
}

void DesktopMailRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QPainter& p = *painter;
    const QRect row = option.rect;
    // Handled before layoutFor, so the loading item puts nothing in the cache.
    if (index.data(Model::IsLoadingMoreRole).toBool()) {
        paintSpinner(p, row);
        return;
    }
    const DesktopRowType& type = DesktopRowType::current();
    const bool cursor = index.data(Model::IsCursorRole).toBool();
    const bool checked = index.data(Model::IsCheckedRole).toBool();
    const bool selecting = index.data(Model::SelectingRole).toBool();
    const bool unread = index.data(Model::UnreadRole).toBool();
    const bool showsAccount = index.data(Model::ShowsAccountRole).toBool();
    const bool hasAttachment = index.data(Model::HasAttachmentRole).toBool();
    const Layout& layout = layoutFor(index, row.width());

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setClipRect(row);

    // Background and frame: the cursor wins over a check, a check over hover.
    const QRectF area(row);
    if (cursor)
        p.fillRect(area, type.selectedBg);
    else if (checked)
        p.fillRect(area, type.checkedBg);
    else if (option.state & QStyle::State_MouseOver)
        p.fillRect(area, type.hoverBg);
    if (cursor)
        p.fillRect(QRectF(area.left(), area.top(), kEdge, area.height() - kHairline), type.activeEdge);
    // Drawn after the backgrounds, which cover the full row height and would otherwise hide it.
    p.fillRect(QRectF(area.left(), area.bottom() - kHairline, area.width(), kHairline), type.hairline);

    const double centre = contentCentre(row);
    const double right = area.right() - kInsetRight;
    double x = area.left() + kInsetLeft;

    // Gutter.
    const QRectF gutter = gutterRect(row);
    // The check box takes the place of the unread dot; an unread row can then still be told by its
    // sender style.
    if (selecting || checked) {
        const QRectF box(gutter.left(), centre - kCheckSize / 2 + 1, kCheckSize, kCheckSize);
        drawIcon(p, checked ? type.checkBoxTicked : type.checkBoxEmpty, box,
                 checked ? type.checkOnBrush : type.checkOffBrush);
    } else if (unread) {
        p.setPen(Qt::NoPen);
        p.setBrush(type.unreadDotBrush);
        p.drawEllipse(QPointF(gutter.center().x(), centre), kUnreadDot / 2, kUnreadDot / 2);
    }
    x += kGutter + kGutterGap;

    // Sender.
    drawText(p, unread ? type.senderUnread : type.senderRead, x, centre, layout.sender);
    x += m_widths.sender + kSenderGap;

    // Subject column: label chips, then the subject.
    const double subjectEnd = x + m_widths.subject;
    // Keeps chips that overflow the column from running into the snippet.
    p.setClipRect(QRectF(x, area.top(), m_widths.subject, area.height()), Qt::IntersectClip);
    const double userChipHeight = type.userChip.metrics.height() + 2 * kUserChipPadY;
    for (const Chip& chip : layout.userChips) {
        const QRectF box(x, centre - userChipHeight / 2, chip.width, userChipHeight);
        p.setPen(type.chipPen);
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps a one-pixel outline within the chip's box.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        drawText(p, type.userChip, x + kUserChipPadX, centre, chip.text);
        x += chip.width + kUserChipGap;
    }
    if (layout.labelChip) {
        const double height = type.labelChip.metrics.height() + 2 * kLabelChipPadY;
        p.setPen(Qt::NoPen);
        p.setBrush(layout.labelChip ? layout.labelChipBrush : type.labelChipDefaultBrush);
        p.drawRoundedRect(QRectF(x, centre - height / 2, layout.labelChip->width, height), 3, 3);
        p.setFont(type.labelChip.font);
        p.setPen(layout.labelChipPen);
        p.drawText(QPointF(x + kLabelChipPadX, baseline(type.labelChip, centre)), layout.labelChip->text);
        x += layout.labelChip->width + kLabelChipGap;
    }
    drawMarkedText(p, type.subject, x, centre, layout.subject, layout.subjectMarks);
    // Replaces the column clip with the row clip, or the snippet and everything after it would be
    // cut away.
    p.setClipRect(row);
    // Counted from the column's end, since the chips have moved x by a varying amount.
    x = subjectEnd + kSubjectGap;

    // Snippet, then from the right: time, account dot, paper clip.
    drawMarkedText(p, type.snippet, x, centre, layout.snippet, layout.snippetMarks);
    const double timeLeft = right - kTimeWidth;
    drawText(p, type.time, right - layout.timeWidth, centre, layout.time);
    // In an 800-pixel row this is 719, or 702 once the dot is placed. The clip then starts at 687,
    // 9 pixels after the snippet's limit of 678, as layoutFor reckoned.
    double iconRight = timeLeft - kTimeGap;
    if (showsAccount) {
        const QRectF dot = accountDotRect(row);
        p.setPen(Qt::NoPen);
        p.setBrush(layout.accountBrush);
        p.drawEllipse(dot);
        iconRight = dot.left() - kDotGap;
    }
    if (hasAttachment) {
        drawIcon(p, type.paperclip, QRectF(iconRight - kClipSize, centre - kClipSize / 2, kClipSize, kClipSize),
                 type.clipBrush);
    }
    p.restore();
}

void DesktopMailRowDelegate::paintSpinner(QPainter& p, const QRect& rect) const
{
    const DesktopRowType& type = DesktopRowType::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(type.spinnerPen);
    p.setBrush(Qt::NoBrush);
    const QPointF centre = QRectF(rect).center();
    // The stroke lies inside the 18-pixel box.
    const QRectF circle(centre.x() - 8, centre.y() - 8, 16, 16);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes a
    // growing angle turn clockwise. The arc covers three quarters of the circle.
    p.drawArc(circle, int(-m_spinnerAngle * 16), 270 * 16);
    p.restore();
}

// Reports a click on release, and just when the press was on the same row. Returning true marks
// the event as handled; that happens for the check box, while row clicks are passed on even after
// openRequested.
bool DesktopMailRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    const QEvent::Type kind = event->type();
    if (kind != QEvent::MouseButtonPress && kind != QEvent::MouseButtonRelease
        && kind != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || index.data(Model::IsLoadingMoreRole).toBool())
        return false;
    // The same condition under which paint draws the box, so an invisible box cannot be hit. The
    // whole gutter height counts, not just the 14-pixel square.
    const bool onCheckBox = (index.data(Model::SelectingRole).toBool() || index.data(Model::IsCheckedRole).toBool())
        && gutterRect(option.rect).contains(mouse->position());
    if (kind == QEvent::MouseButtonPress) {
        // A persistent index follows its row when others are inserted or removed before the
        // release, and turns invalid if the row itself goes.
        m_pressed = index;
        return onCheckBox;
    }
    // The first release has already cleared m_pressed and it is not set here, so the second
    // release of a double-click sends no further request.
    if (kind == QEvent::MouseButtonDblClick)
        return onCheckBox;
    const bool click = m_pressed.isValid() && QModelIndex(m_pressed) == index;
    // Cleared before the signals, so a slot that changes the model meets no leftover press.
    m_pressed = QPersistentModelIndex();
    if (!click)
        return false;
    if (onCheckBox)
        emit toggleRequested(index);
    else
        emit openRequested(index);
    return onCheckBox;
}

bool DesktopMailRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    // The 7-pixel dot is widened by 2 on each side, which gives an 11-pixel target for the
    // account's address.
    if (event->type() == QEvent::ToolTip && index.data(Model::ShowsAccountRole).toBool()
        && accountDotRect(option.rect).adjusted(-2, -2, 2, 2).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), index.data(Model::AccountEmailRole).toString(), view);
        return true;
    }
    QToolTip::hideText();
    // Tooltip events count as handled even away from the dot, where a tip still showing is hidden;
    // other help events are reported as not handled.
    return event->type() == QEvent::ToolTip;
}
