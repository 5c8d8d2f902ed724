/*
 * Lists a conversation's attachments and links under a filter and opens the chosen one.
 * showLinksAndAttachments builds the palette, pushes it as an overlay and waits on its route.
 * Typing refills two lists of matching indices, from which the model lays out captions and rows;
 * the delegate paints them, reading titles and fade amounts through the model. Rows share one
 * entry number that counts attachments first, then links, so turning an entry into a link means
 * subtracting the number of visible attachments. Opening a row closes the route first, then starts
 * the viewer or openPaletteLink with copied data.
 */
#include "palette/links_palette.h"

#include "widgets/palette_field.h"
#include "content/links.h"
#include "models/mailto_draft.h"
#include "palette/palette_glyphs.h"
#include "widgets/palette_overlay.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "reader/attachments/attachment_viewer.h"
#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"
#include "widgets/focus_once_shown.h"
#include "widgets/mail_glyphs.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/painted_icon.h"
#include "widgets/thin_scroll_bar.h"

#include <QAbstractListModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum class RowKind { caption, attachment, link };

struct ListRow
{
    RowKind kind;
    int entry = -1;  // the row's index across both sections; -1 for a caption
    QString text;    // the caption
};

QFont fontAt(double size, int weight)
{
    return avatar::fontAt(QGuiApplication::font(), size, weight);
}

}  // namespace

// The captions and rows of the visible entries.
class LinksPaletteModel : public QAbstractListModel
{
public:
    enum Role { KindRole = Qt::UserRole + 1, EntryRole, SubtitleRole, RowKeyRole, HighlightedRole, AmountRole };

    // The model holds just the row layout. Titles, subtitles and highlight state are read from the
    // palette at each call, so a highlight change needs a viewport repaint but no dataChanged.
    LinksPaletteModel(const LinksPalette* palette, QObject* parent) : QAbstractListModel(parent), m_palette(palette) {}

    // Must run after the palette's visible lists change, since row kinds and entry numbers are
    // fixed here. With 2 attachments and 1 link the rows carry entries -1, 0, 1, -1, 2: captions
    // take a model row but no entry number. A section without matches gets no caption.
    void rebuild()
    {
        beginResetModel();
        m_rows.clear();
        int entry = 0;
        if (!m_palette->m_visibleAttachments.isEmpty()) {
            m_rows.append({RowKind::caption, -1, QStringLiteral("ATTACHMENTS")});
            for (qsizetype i = 0; i < m_palette->m_visibleAttachments.size(); ++i)
                m_rows.append({RowKind::attachment, entry++, {}});
        }
        if (!m_palette->m_visibleLinks.isEmpty()) {
            m_rows.append({RowKind::caption, -1, QStringLiteral("LINKS")});
            for (qsizetype i = 0; i < m_palette->m_visibleLinks.size(); ++i)
                m_rows.append({RowKind::link, entry++, {}});
        }
        endResetModel();
    }

    // Model rows and entries differ by the captions above them, so the row is searched for: in a
    // list of 2 attachments and 1 link, entry 2 sits in model row 4. An entry that has no row
    // gives an invalid index.
    QModelIndex indexOfEntry(int entry) const
    {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows.at(i).entry == entry)
                return index(i, 0);
        return {};
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const ListRow& row = m_rows.at(index.row());
        switch (role) {
        case KindRole:
            return int(row.kind);
        case EntryRole:
            return row.entry;
        case Qt::DisplayRole:
            return row.kind == RowKind::caption ? row.text : m_palette->rowTitle(row.entry);
        case SubtitleRole:
            return row.kind == RowKind::caption ? QString() : m_palette->rowSubtitle(row.entry);
        case RowKeyRole:
            return row.kind == RowKind::caption ? QString()
                                                : QStringLiteral("links-row-") + QString::number(row.entry);
        case HighlightedRole:
            return row.kind != RowKind::caption && row.entry == m_palette->highlightedIndex();
        case AmountRole:
            return row.kind == RowKind::caption ? 0.0 : m_palette->highlightAmount(row.entry);
        default:
            return {};
        }
    }

    // Captions stay enabled but not selectable, which marks them as headings and not as choices.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (index.isValid() && m_rows.at(index.row()).kind == RowKind::caption)
            return Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    bool isMailLink(int entry) const
    {
        // Negative for an attachment, which makes the answer false before the link list is
        // touched. With 2 attachments, entry 1 gives -1 and entry 2 gives link 0.
        const int links = entry - int(m_palette->m_visibleAttachments.size());
        return links >= 0 && m_palette->m_links.at(m_palette->m_visibleLinks.at(links)).url.scheme().toLower() == u"mailto";
    }

private:
    const LinksPalette* m_palette;
    QList<ListRow> m_rows;
};

namespace {

class LinksRowDelegate : public QStyledItemDelegate
{
public:
    explicit LinksRowDelegate(const LinksPaletteModel* model, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Captions and rows differ in height, so the view has to ask per row; uniform item sizes
        // would break the layout.
        const bool caption = RowKind(index.data(LinksPaletteModel::KindRole).toInt()) == RowKind::caption;
        return {option.rect.width(), caption ? LinksPalette::kCaptionHeight : LinksPalette::kRowHeight};
    }

    // Paints a caption as spaced text, or a row as a fading fill, a glyph and two lines of text.
    // The caption branch returns early and therefore restores the painter itself.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = option.rect;
        const RowKind kind = RowKind(index.data(LinksPaletteModel::KindRole).toInt());
        if (kind == RowKind::caption) {
            QFont font = fontAt(11.5, 700);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
            painter->setFont(font);
            painter->setPen(MailColors::textFaint());
            painter->drawText(row.adjusted(12, 10, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
            painter->restore();
            return;
        }
        const double amount = index.data(LinksPaletteModel::AmountRole).toDouble();
        if (amount > 0) {
            QColor fill = MailColors::lavender();
            // The fill reaches 16% opacity at full highlight; a quarter of the way through the
            // fade it is at 4%.
            fill.setAlphaF(float(0.16 * amount));
            QPainterPath path;
            path.addRoundedRect(row, 8, 8);
            painter->fillPath(path, fill);
        }
        const QColor muted = MailColors::textMuted();
        const QColor accent = MailColors::lavender();
        // Linear blend from a to b, applied to each colour channel, so the glyph moves from muted
        // to accent in step with the fill.
        const auto mix = [amount](float a, float b) { return float(a + (b - a) * amount); };
        const QColor glyphColor = QColor::fromRgbF(mix(muted.redF(), accent.redF()), mix(muted.greenF(), accent.greenF()),
                                                   mix(muted.blueF(), accent.blueF()),
                                                   mix(muted.alphaF(), accent.alphaF()));
        // The inner save confines the translation to the glyph; the text below is placed in the
        // view's coordinates.
        painter->save();
        painter->translate(row.left() + 12, row.center().y() - 9);
        if (kind == RowKind::attachment)
            glyphs::paperclip(*painter, 18, glyphColor);
        else if (m_model->isMailLink(index.data(LinksPaletteModel::EntryRole).toInt()))
            glyphs::envelope(*painter, 18, glyphColor);
        else
            glyphs::globe(*painter, 18, glyphColor);
        painter->restore();
        // Left padding, the 18-wide glyph and a gap put the text 42 from the row's edge. A row 600
        // wide leaves 600 - 12 - 42 = 546 for it; the clamp keeps the width from going negative in
        // a very narrow list.
        const double left = row.left() + 12 + 18 + 12;
        const double width = std::max(0.0, row.right() - 12 - left);
        const QFont title = fontAt(14, 500);
        const QFont subtitle = fontAt(12, 400);
        const QFontMetricsF titleMetrics(title);
        const QFontMetricsF subtitleMetrics(subtitle);
        // Centres the two lines as one block, with the gap of 2 between them counted in its
        // height.
        const double top = row.center().y() - (titleMetrics.height() + 2 + subtitleMetrics.height()) / 2;
        painter->setFont(title);
        painter->setPen(MailColors::text());
        painter->drawText(QRectF(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
        painter->setFont(subtitle);
        painter->setPen(MailColors::textMuted());
        painter->drawText(
            QRectF(left, top + titleMetrics.height() + 2, width, subtitleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            subtitleMetrics.elidedText(index.data(LinksPaletteModel::SubtitleRole).toString(), Qt::ElideRight, width));
        painter->restore();
    }

private:
    const LinksPaletteModel* m_model;
};

}  // namespace

// Builds the field, list and empty label, then fills them by running the filter once. The model
// and delegate are parented to the palette and the list, so they go away with them.
LinksPalette::LinksPalette(QList<MailAttachment> attachments, QList<LinkEntry> links, AttachmentDownload download,
                           QWidget* context, std::optional<MailAccount> account, QWidget* parent)
    : QWidget(parent), m_attachments(std::move(attachments)), m_links(std::move(links)),
      m_download(std::move(download)), m_context(context), m_account(std::move(account))
{
    setObjectName(QStringLiteral("links-palette"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumSize(kMaxWidth, kMaxHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_field = addPaletteField(column, this, kFieldHeight, glyphs::chainLink, QStringLiteral("links-filter"),
                              QStringLiteral("Attachments and links"));

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("links-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The entered signal, which moves the highlight under the mouse, needs tracking to arrive
    // without a pressed button.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    m_list->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    styleThinScrollBar(m_list->verticalScrollBar());
    m_model = new LinksPaletteModel(this, this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new LinksRowDelegate(m_model, m_list));
    column->addWidget(m_list, 1);

    m_empty = new QLabel(QStringLiteral("No attachments or links"), this);
    m_empty->setObjectName(QStringLiteral("links-empty"));
    m_empty->setFont(fontAt(14, 400));
    // A style sheet sets the label's box, so the 24 px go in as its padding.
    m_empty->setStyleSheet(
        QStringLiteral("color: %1; padding: 24px;").arg(MailColors::textMuted().name(QColor::HexArgb)));
    column->addWidget(m_empty);

    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(200);
    // Highlight amounts are computed while painting, so each animation step has to repaint the
    // viewport for the fade to show.
    connect(m_fade, &QVariantAnimation::valueChanged, m_list->viewport(), qOverload<>(&QWidget::update));

    connect(m_field, &QLineEdit::textChanged, this, &LinksPalette::filterChanged);
    connect(m_list, &QListView::entered, this, [this](const QModelIndex& index) {
        const int entry = index.data(LinksPaletteModel::EntryRole).toInt();
        // Captions carry entry -1, so pointing at or clicking one leaves the highlight and the
        // palette as they are.
        if (entry >= 0)
            highlight(entry);
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const int entry = index.data(LinksPaletteModel::EntryRole).toInt();
        if (entry >= 0)
            open(entry);
    });
    setFocusProxy(m_field);
    // Comes last because it uses the list, the model, the empty label and the animation, which
    // must exist by then. The field's text decides what is shown first.
    filterChanged();
}

LinksPalette::~LinksPalette() = default;

// An index outside the visible rows gives an empty string. Two lookups follow for a valid one:
// from the row to the index in the full list, then to the item.
QString LinksPalette::rowTitle(int index) const
{
    const int a = int(m_visibleAttachments.size());
    if (index < 0 || index >= rowCount())
        return {};
    if (index < a)
        return m_attachments.at(m_visibleAttachments.at(index)).filename;
    return m_links.at(m_visibleLinks.at(index - a)).label;
}

QString LinksPalette::rowSubtitle(int index) const
{
    const int a = int(m_visibleAttachments.size());
    if (index < 0 || index >= rowCount())
        return {};
    if (index < a)
        return m_attachments.at(m_visibleAttachments.at(index)).mimeType;
    const QUrl& url = m_links.at(m_visibleLinks.at(index - a)).url;
    // A mailto URL has no host, so its path, the recipient part, is shown instead.
    return url.scheme().toLower() == u"mailto" ? url.path() : url.host();
}

double LinksPalette::highlightAmount(int index) const
{
    // A stopped or finished fade counts as complete, so the highlighted row is fully drawn and the
    // previous one not at all. While it runs the two amounts add up to 1: 50 ms into the 200 ms,
    // the new row has 0.25 and the old one 0.75.
    const double t = m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : 1.0;
    if (index == m_highlighted)
        return t;
    if (index == m_fadingFrom)
        return 1.0 - t;
    return 0.0;
}

QRect LinksPalette::rowRect(int index) const
{
    return m_list->visualRect(m_model->indexOfEntry(index));
}

// Full height of the list without scrolling. Two attachments and one link need 16 + 3 * 52 + 2 *
// 30 = 232.
int LinksPalette::contentHeight() const
{
    int height = 2 * kListMargin + rowCount() * kRowHeight;
    if (!m_visibleAttachments.isEmpty())
        height += kCaptionHeight;
    if (!m_visibleLinks.isEmpty())
        height += kCaptionHeight;
    return height;
}

QSize LinksPalette::sizeHint() const
{
    const int body = rowCount() == 0 ? m_empty->sizeHint().height() : contentHeight();
    // The extra 1 lies between the field and the body. A body of 232 gives 56 + 1 + 232 = 289;
    // eight rows with both captions would need 549 and are capped at 520, so the list scrolls.
    return {kMaxWidth, std::min(kMaxHeight, kFieldHeight + 1 + body)};
}

void LinksPalette::filterChanged()
{
    // An empty or blank filter becomes the empty string, which every text contains, so everything
    // is shown.
    const QString filter = m_field->text().trimmed().toLower();
    m_visibleAttachments.clear();
    m_visibleLinks.clear();
    for (int i = 0; i < m_attachments.size(); ++i)
        if (m_attachments.at(i).filename.toLower().contains(filter))
            m_visibleAttachments.append(i);
    for (int i = 0; i < m_links.size(); ++i) {
        const LinkEntry& link = m_links.at(i);
        // Joining with a space lets one filter match the label or the URL, without a word matching
        // across the seam between them.
        if ((link.label + u' ' + link.url.toString()).toLower().contains(filter))
            m_visibleLinks.append(i);
    }
    // Old entry numbers mean nothing in the new lists, so the highlight returns to the first row
    // and the fade is dropped. This happens before the rebuild, so the reset view reads the new
    // state.
    m_highlighted = 0;
    m_fadingFrom = -1;
    m_fade->stop();
    m_model->rebuild();
    const bool empty = rowCount() == 0;
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    // The size hint depends on the number of rows, so the parent layout has to be told to ask
    // again.
    updateGeometry();
}

void LinksPalette::highlight(int index)
{
    const int count = rowCount();
    // Clamping holds the highlight at the ends: with 3 rows, a request for 3 becomes 2 and one for
    // -1 becomes 0.
    const int next = count == 0 ? 0 : std::clamp(index, 0, count - 1);
    // Returning here keeps mouse movement within a row from restarting its fade.
    if (next == m_highlighted)
        return;
    m_fadingFrom = m_highlighted;
    m_highlighted = next;
    // Starting a running animation has no effect, so it is stopped first to make the new fade
    // begin at 0.
    m_fade->stop();
    m_fade->start();
    m_list->viewport()->update();
}

void LinksPalette::move(int step)
{
    if (rowCount() == 0)
        return;
    highlight(m_highlighted + step);
}

// Opens the given row, or the highlighted one when called without an index. An index outside both
// sections does nothing and leaves the palette open, as with Enter when no row matches.
void LinksPalette::open(std::optional<int> which)
{
    const int index = which.value_or(m_highlighted);
    const int a = int(m_visibleAttachments.size());
    const int l = int(m_visibleLinks.size());
    // The filtered row is translated to its place in the full list: if the filter left just the
    // third attachment, row 0 becomes position 2.
    if (index >= 0 && index < a) {
        // The viewer pages through every attachment, not only the filtered ones.
        const int position = m_visibleAttachments.at(index);
        QPointer<QWidget> context = m_context;
        const QList<MailAttachment> all = m_attachments;
        const AttachmentDownload download = m_download;
        // Closing may end the palette's life, so what the viewer needs is copied into locals
        // beforehand and no member is used afterwards. The guarded pointer turns null if the
        // context widget is gone by then.
        Navigator::closeRouteOf(this, QVariant(index));
        if (context)
            fireAndForget(showAttachmentViewer(context.data(), all, download, position),
                          QStringLiteral("Attachment viewer failed"));
        return;
    }
    if (index - a >= 0 && index - a < l) {
        const QUrl url = m_links.at(m_visibleLinks.at(index - a)).url;
        QPointer<QWidget> context = m_context;
        // Copied for the same reason as in the attachment branch: the link is opened after the
        // route has been closed.
        const std::optional<MailAccount> account = m_account;
        Navigator::closeRouteOf(this, QVariant(index));
        fireAndForget(openPaletteLink(context, url, account), QStringLiteral("Opening the link failed"));
    }
}

bool LinksPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out so that Enter on the number pad counts as a plain key.
        // With Shift, Ctrl or Alt held the key goes on to the field.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QWidget::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Down:
            move(1);
            // Returning true consumes the key, so the line edit does not also act on it.
            return true;
        case Qt::Key_Up:
            move(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            open();
            return true;
        case Qt::Key_Escape:
            Navigator::closeRouteOf(this);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LinksPalette::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), 1));
    p.setBrush(MailColors::surface());
    // Inset by half a pixel so that the 1-wide outline falls on whole pixels and is not clipped at
    // the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

// Takes its arguments by value because the coroutine can outlive the palette that started it. A
// mailto link without a composer, an account, a living context or a parsable draft falls through
// to openLink.
QCoro::Task<> openPaletteLink(QPointer<QWidget> context, QUrl url, std::optional<MailAccount> account)
{
    if (url.scheme().toLower() == u"mailto") {
        const auto compose = mailScreenSeams().showComposer;
        std::optional<ComposeDraft> draft;
        if (compose && account && context) {
            try {
                // Parsing takes the fully encoded form, so escaped characters inside the fields
                // are not confused with the separators.
                draft = parseMailtoDraft(url.toString(QUrl::FullyEncoded));
            } catch (const FormatException&) {
                // Not a usable mailto link: the system's mail program may make more of it.
            }
        }
        if (draft) {
            // A mail link brings no attachments along, so the composer gets an empty list.
            std::vector<QCoro::Task<ComposeAttachment>> pending;
            auto composing = compose(context.data(), *account, *draft, std::move(pending));
            co_await composing;
            co_return;
        }
    }
    // The launcher's answer is not shown: the palette has already closed.
    auto opening = openLink(url);
    co_await opening;
}

QCoro::Task<> showLinksAndAttachments(QWidget* context, AttachmentDownload download, MailThreadPtr thread,
                                      std::optional<MailAccount> account)
{
    Navigator* navigator = Navigator::of(context);
    // Without a navigator there is nowhere to show the overlay, and without a thread nothing to
    // list; the task then completes at once.
    if (!navigator || !thread)
        co_return;
    auto* palette = new LinksPalette(threadPaletteAttachments(*thread), threadLinks(*thread), std::move(download),
                                     context, std::move(account));
    QColor scrim = MailColors::scrim();
    scrim.setAlphaF(0.45f);
    auto* overlay = new PaletteOverlay(palette, scrim, -0.5, 40);
    NavigatorRoute* route = navigator->pushOverlay(overlay);
    // Focus goes to the filter field, whose key events drive the highlight as well as the text.
    // The context is used before the wait and not after it, so it need not outlive the palette.
    requestFocusOnceShown(context, palette->filterField());
    auto closing = route->result();
    co_await closing;
}
