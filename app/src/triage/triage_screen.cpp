/*
 * Shows the groups of a triage session and carries out what the user chooses for them. Changes of
 * the session, the palette or the selection go through rebuild(), which refreshes the header,
 * hands over the groups and shows either them or an empty page. On the desktop a painted list and
 * a detail pane both follow m_index; on the phone swipe cards replace the list, and a tap opens
 * the same detail as its own page. Buttons, keys, swipes and that page all end in runAction, which
 * calls the session and reports in a toast. Without a session the screen stays without groups.
 */
#include "triage_screen.h"

#include "controller/mail_controller.h"
#include "platform/async.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "triage/phone/phone_triage_detail_page.h"
#include "triage/phone/phone_triage_list.h"
#include "widgets/busy_indicator.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"
#include "widgets/painted_icon.h"
#include "widgets/sender_avatar.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Includes the alpha channel, which the tinted backgrounds of the kind chip and the suggestion box
// need.
QString colourCss(const QColor& c)
{
    return c.name(QColor::HexArgb);
}

void setTextColour(QLabel* label, const QColor& colour)
{
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colourCss(colour)));
}

QLabel* textLabel(const QString& text, double px, int weight, const QColor& colour, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    // Fractions of a pixel are cut off, so 12.5 becomes 12.
    f.setPixelSize(int(px));
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    setTextColour(label, colour);
    // Group titles and sender addresses pass through here. Left to QLabel's own detection, text
    // that looks like markup would be shown as formatted text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Small glyphs of this screen, drawn on the same 24-unit grid as the others.
void refreshGlyph(QPainter& p, double size, const QColor& color)
{
    QPainterPath path;
    const double s = size / 24.0;
    // The arc begins at 60 degrees and runs 300 degrees counterclockwise to 0, leaving a gap at
    // the upper right for the arrowhead. Without arcMoveTo, arcTo would first draw a line from the
    // origin to the start of the arc.
    path.arcMoveTo(QRectF(5 * s, 5 * s, 14 * s, 14 * s), 60);
    path.arcTo(QRectF(5 * s, 5 * s, 14 * s, 14 * s), 60, 300);
    path.moveTo(17 * s, 3.5 * s);
    path.lineTo(16.5 * s, 7.5 * s);
    path.lineTo(12.5 * s, 7 * s);
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Two strokes in one path: the arrowhead with its tip at the left, then the shaft, which bends
// round at the right and returns below.
void undoGlyph(QPainter& p, double size, const QColor& color)
{
    const double s = size / 24.0;
    QPainterPath path;
    path.moveTo(9 * s, 5 * s);
    path.lineTo(4.5 * s, 9.5 * s);
    path.lineTo(9 * s, 14 * s);
    path.moveTo(5 * s, 9.5 * s);
    path.lineTo(14 * s, 9.5 * s);
    path.cubicTo(17.5 * s, 9.5 * s, 20 * s, 12 * s, 20 * s, 14.5 * s);
    path.cubicTo(20 * s, 17 * s, 17.5 * s, 19.5 * s, 14 * s, 19.5 * s);
    path.lineTo(9 * s, 19.5 * s);
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void chevronBack(QPainter& p, double size, const QColor& color)
{
    const double s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(15 * s, 5 * s), QPointF(8 * s, 12 * s), QPointF(15 * s, 19 * s)});
}

void chevronUp(QPainter& p, double size, const QColor& color)
{
    const double s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(6 * s, 15 * s), QPointF(12 * s, 9 * s), QPointF(18 * s, 15 * s)});
}

void chevronDown(QPainter& p, double size, const QColor& color)
{
    const double s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(6 * s, 9 * s), QPointF(12 * s, 15 * s), QPointF(18 * s, 9 * s)});
}

QString conversations(int n)
{
    return n == 1 ? QStringLiteral("1 conversation") : QString::number(n) + QStringLiteral(" conversations");
}

// Ends up in the object names of the action buttons, such as triage-action-archive, so changing a
// string here renames the button.
QString actionName(TriageSuggestion a)
{
    switch (a) {
    case TriageSuggestion::unsubscribe:
        return QStringLiteral("unsubscribe");
    case TriageSuggestion::archive:
        return QStringLiteral("archive");
    case TriageSuggestion::keepNewest:
        return QStringLiteral("keepNewest");
    case TriageSuggestion::review:
        return QStringLiteral("review");
    }
    // The switch has no default, so a compiler can point out an enumerator that was added without
    // a name.
    return {};
}

}  // namespace

// ---- the group list: one painted 68-pixel row per group

class TriageGroupModel : public QAbstractListModel
{
public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, CountRole, KeyRole, EmailRole, DotsRole };

    explicit TriageGroupModel(QObject* parent) : QAbstractListModel(parent) {}

    // Both lists are matched by row, so they have to be replaced together and inside one reset.
    // The reset also makes the view forget its current item, which does no harm because the screen
    // keeps the selection in m_index.
    void setGroups(QList<TriageGroup> groups, QList<QList<QRgb>> dots)
    {
        beginResetModel();
        m_groups = std::move(groups);
        m_dots = std::move(dots);
        endResetModel();
    }
    // The list is flat: rows exist only under the invalid root index, and a group has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_groups.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_groups.size())
            return {};
        const TriageGroup& g = m_groups.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case TitleRole:
            return g.title();
        case SubtitleRole:
            return TriageScreen::subtitle(g);
        case CountRole:
            return int(g.items().size());
        case KeyRole:
        // The same string as the object name of the face of a phone card, so a group carries one
        // identifier in both layouts.
        case Qt::AccessibleDescriptionRole:
            return QStringLiteral("triage-") + g.key();
        case EmailRole:
            return g.senderEmail();
        case DotsRole: {
            QVariantList list;
            // value() gives an empty list for a row without an entry, so a missing dot list just
            // paints no dots.
            for (QRgb c : m_dots.value(index.row()))
                list.append(QVariant::fromValue(c));
            return list;
        }
        }
        return {};
    }

private:
    QList<TriageGroup> m_groups;
    QList<QList<QRgb>> m_dots;
};

namespace {

class TriageRowDelegate : public QStyledItemDelegate
{
public:
    // Holds the address of the screen's m_index and not a copy. A changed selection therefore
    // shows at the next repaint, and the number has to stay alive as long as the delegate paints.
    TriageRowDelegate(const int* selection, QObject* parent) : QStyledItemDelegate(parent), m_selection(selection) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // As wide as the list is now: a narrow window narrows it.
        return QSize(option.rect.width() > 0 ? option.rect.width() : TriageScreen::kNarrowListWidth,
                     TriageScreen::kRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        // The view's own selection is switched off, so the state in the option says nothing about
        // the chosen row.
        const bool selected = index.row() == *m_selection;
        if (selected) {
            p->fillRect(r, MailColors::rowSelected());
            p->fillRect(QRect(r.left(), r.top(), 3, r.height()), MailColors::lavender());
        }
        // Drawn after the selection fill, which would otherwise cover it. QRect::bottom() is the
        // last pixel row inside the rectangle, so the line belongs to this row and not to the
        // next.
        p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), MailColors::line());
        const QString title = index.data(TriageGroupModel::TitleRole).toString();
        SenderAvatar::paint(*p, QRectF(r.left() + 16, r.top() + 17, 34, 34), title,
                            index.data(TriageGroupModel::EmailRole).toString(), true);

        // Count pill on the right.
        QFont small = option.font;
        small.setPixelSize(12);
        small.setWeight(QFont::DemiBold);
        const QString count = QString::number(index.data(TriageGroupModel::CountRole).toInt());
        // At least 26 pixels wide, otherwise 7 pixels of room on each side of the number: 10
        // pixels of text stay at 26, and 20 pixels give 34.
        const int pillW = std::max(26, QFontMetrics(small).horizontalAdvance(count) + 14);
        const QRectF pill(r.right() - 16 - pillW, r.center().y() - 10, pillW, 20);
        p->setPen(Qt::NoPen);
        p->setBrush(MailColors::surfaceSoft());
        p->drawRoundedRect(pill, 10, 10);
        p->setFont(small);
        p->setPen(MailColors::textMuted());
        p->drawText(pill, Qt::AlignCenter, count);

        // 16 pixels of margin, the 34-pixel avatar and a 12-pixel gap: the text starts 62 pixels
        // into the row.
        const int textLeft = r.left() + 16 + 34 + 12;
        const int textRight = int(pill.left()) - 12;
        QFont titleFont = option.font;
        titleFont.setPixelSize(14);
        titleFont.setWeight(QFont::DemiBold);
        const QVariantList dots = index.data(TriageGroupModel::DotsRole).toList();
        // Each dot needs 11 pixels, which are taken from the title before it is elided. With three
        // dots the title may use 33 pixels less, so the dots that follow it are not pushed into
        // the pill.
        const int dotsWidth = int(dots.size()) * 11;
        QFontMetrics tm(titleFont);
        const QString elided = tm.elidedText(title, Qt::ElideRight, std::max(0, textRight - textLeft - dotsWidth));
        p->setFont(titleFont);
        p->setPen(MailColors::text());
        p->drawText(QRect(textLeft, r.top() + 14, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter, elided);
        double x = textLeft + tm.horizontalAdvance(elided) + 6;
        for (const QVariant& d : dots) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgb(d.value<QRgb>()));
            p->drawEllipse(QRectF(x, r.top() + 24 - 3.5, 7, 7));
            x += 11;
        }
        QFont subFont = option.font;
        subFont.setPixelSize(13);
        p->setFont(subFont);
        p->setPen(MailColors::textMuted());
        const QString sub = QFontMetrics(subFont).elidedText(index.data(TriageGroupModel::SubtitleRole).toString(),
                                                             Qt::ElideRight, textRight - textLeft);
        p->drawText(QRect(textLeft, r.top() + 36, textRight - textLeft, 18), Qt::AlignLeft | Qt::AlignVCenter, sub);
        p->restore();
    }

private:
    const int* m_selection;
};

// The conversations of a group: painted rows, at most 60.
class TriageItemRows : public QWidget
{
public:
    static constexpr int kRow = 36;

    TriageItemRows(QList<TriageItem> items, QWidget* parent) : QWidget(parent), m_items(std::move(items))
    {
        setObjectName(QStringLiteral("triage-items"));
        // The rows are painted and not widgets, so nothing else tells the layout how high they
        // are: 10 items give 360 pixels.
        setFixedHeight(int(m_items.size()) * kRow);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < m_items.size(); ++i) {
            const TriageItem& item = m_items.at(i);
            const QRect r(0, i * kRow, width(), kRow);
            // The dot sits in the 14 pixels kept free at the left of every row, so read and unread
            // subjects start at the same place.
            if (item.unread()) {
                p.setPen(Qt::NoPen);
                p.setBrush(MailColors::lavender());
                p.drawEllipse(QRectF(r.left() + 4, r.center().y() - 3, 6, 6));
            }
            QFont f = font();
            f.setPixelSize(13);
            QFont meta = f;
            meta.setPixelSize(12);
            // An item without a date gets an empty label of width 0, and the subject takes over
            // the room.
            const QString time = item.date ? inboxTimeLabel(*item.date) : QString();
            const int timeW = QFontMetrics(meta).horizontalAdvance(time);
            // The mark goes to the first row without comparing dates, so the items have to arrive
            // with the newest first.
            const QString newest = i == 0 ? QStringLiteral("Newest") : QString();
            // The 16 extra pixels are 8 on each side of the word. The rectangle drawn below is 8
            // narrower than newestW, which leaves the gap in front of the time.
            const int newestW = newest.isEmpty() ? 0 : QFontMetrics(meta).horizontalAdvance(newest) + 16;
            p.setFont(meta);
            p.setPen(MailColors::textMuted());
            p.drawText(QRect(r.right() - timeW, r.top(), timeW, kRow), Qt::AlignRight | Qt::AlignVCenter, time);
            if (!newest.isEmpty()) {
                p.setPen(MailColors::lavender());
                p.drawText(QRect(r.right() - timeW - newestW, r.top(), newestW - 8, kRow),
                           Qt::AlignRight | Qt::AlignVCenter, newest);
            }
            // Set only now, after meta was copied from this font, so unread items get a bold
            // subject but not a bold time.
            f.setWeight(item.unread() ? QFont::Bold : QFont::Normal);
            p.setFont(f);
            p.setPen(MailColors::text());
            const QString subject = item.subject.isEmpty() ? QStringLiteral("(no subject)") : item.subject;
            // What is left after the dot column, the time, the newest mark and a 12-pixel gap. In
            // a row 500 wide with a time of 40 and a mark of 66, the subject gets 368.
            const int w = r.width() - 14 - timeW - newestW - 12;
            p.drawText(QRect(r.left() + 14, r.top(), w, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(f).elidedText(subject, Qt::ElideRight, w));
        }
    }

private:
    QList<TriageItem> m_items;
};

}  // namespace

// ---- the screen

TriageScreen::TriageScreen(TriageSession* session, QWidget* parent)
    : QWidget(parent), m_session(session), m_phone(isPhoneForm())
{
    setObjectName(QStringLiteral("triage"));
    // Keys drive the desktop layout only.
    setFocusPolicy(m_phone ? Qt::NoFocus : Qt::StrongFocus);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header
    auto* header = new QWidget(this);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(12, 10, 16, 10);
    hl->setSpacing(8);
    auto* back = m_phone ? new GlyphButton(&chevronBack, 24, QSize(40, 40), 20, header)
                         : new GlyphButton(&glyphs::arrowBack, 20, QSize(36, 36), 18, header);
    back->setObjectName(QStringLiteral("triage-back"));
    back->setHint(m_phone ? QStringLiteral("Inbox") : QStringLiteral("Inbox · Esc"));
    connect(back, &QAbstractButton::clicked, this, [this] { close(); });
    hl->addWidget(back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = textLabel(QStringLiteral("Triage"), m_phone ? 24 : 18, 700, MailColors::text(), header);
    titles->addWidget(m_title);
    m_status = textLabel(QString(), 13, 400, MailColors::textMuted(), header);
    m_status->setObjectName(QStringLiteral("triage-status"));
    m_status->setWordWrap(true);
    // Room for two wrapped lines and no more, so a long status cannot make the header grow.
    m_status->setMaximumHeight(QFontMetrics(m_status->font()).lineSpacing() * 2 + 2);
    titles->addWidget(m_status);
    hl->addLayout(titles, 1);
    m_undo = new GlyphButton(&undoGlyph, 20, QSize(36, 36), 18, header);
    m_undo->setObjectName(QStringLiteral("triage-undo"));
    m_undo->setHint(m_phone ? QStringLiteral("Undo") : QStringLiteral("Undo · Z"));
    connect(m_undo, &QAbstractButton::clicked, this, [this] { undo(); });
    hl->addWidget(m_undo);
    m_busy = new BusyIndicator(16, header);
    m_busy->setObjectName(QStringLiteral("triage-progress"));
    hl->addWidget(m_busy);
    m_refresh = new GlyphButton(&refreshGlyph, 20, QSize(36, 36), 18, header);
    m_refresh->setObjectName(QStringLiteral("triage-refresh"));
    m_refresh->setHint(m_phone ? QStringLiteral("Read again") : QStringLiteral("Read again · R"));
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { rescan(); });
    hl->addWidget(m_refresh);
    root->addWidget(header);
    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    root->addWidget(m_divider);

    // Body: groups and detail, or the empty state.
    m_body = new QStackedWidget(this);
    if (m_phone) {
        // Cards to swipe: left runs the swipe action, right leaves the group;
        // each card waits for its action before it goes.
        QPointer<TriageScreen> self(this);
        // Shared by both swipe directions. It is a plain function that returns the task of
        // runAction and not a coroutine itself, so its captures are not needed once it has
        // returned. If the screen is gone, the card gets a task that is already finished.
        const auto run = [self](TriageGroup group, bool leftwards) -> QCoro::Task<> {
            if (!self)
                return []() -> QCoro::Task<> { co_return; }();
            // A right swipe maps to review, which runAction treats as leaving the group in the
            // Inbox.
            const TriageSuggestion action = leftwards ? swipeAction(group) : TriageSuggestion::review;
            return self->runAction(std::move(group), action);
        };
        // The cards need a clock for their slides in any case, so the system clock serves when
        // there is no session.
        m_groupsPage = m_cards = new PhoneTriageList(
            m_session ? m_session->clock() : Clock::system(),
            [run](TriageGroup group) { return run(std::move(group), true); },
            [run](TriageGroup group) { return run(std::move(group), false); },
            [self](TriageGroup group) {
                if (self)
                    fireAndForget(self->openGroup(std::move(group)), QStringLiteral("Triage group page failed"));
            },
            m_body);
    } else {
        m_groupsPage = new QWidget(m_body);
        auto* gl = new QHBoxLayout(m_groupsPage);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(0);
        m_model = new TriageGroupModel(this);
        m_list = new QListView(m_groupsPage);
        m_list->setObjectName(QStringLiteral("triage-groups"));
        m_list->setModel(m_model);
        // The delegate gets the address of m_index, so the list and the detail pane follow the
        // same number.
        m_list->setItemDelegate(new TriageRowDelegate(&m_index, m_list));
        m_list->setUniformItemSizes(true);
        m_list->setFixedWidth(kListWidth);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The list must not take the focus, because J, K, the arrows and the action keys are
        // handled in the screen's keyPressEvent.
        m_list->setFocusPolicy(Qt::NoFocus);
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setSelectionMode(QAbstractItemView::NoSelection);
        // keepVisible sets the scroll bar in pixels, which is right only in this mode. Per-item
        // scrolling would read the same numbers as rows.
        m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // A click only moves m_index and lets rebuild() do the rest. The focus then returns to the
        // screen so the keys keep working.
        connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
            m_index = index.row();
            rebuild();
            setFocus();
        });
        gl->addWidget(m_list);
        m_listDivider = new QWidget(m_groupsPage);
        m_listDivider->setFixedWidth(1);
        gl->addWidget(m_listDivider);
        m_detailScroll = new QScrollArea(m_groupsPage);
        m_detailScroll->setWidgetResizable(true);
        m_detailScroll->setFrameShape(QFrame::NoFrame);
        m_detailScroll->setFocusPolicy(Qt::NoFocus);
        // The detail wraps to its width; it never scrolls sideways.
        m_detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gl->addWidget(m_detailScroll, 1);
    }
    m_body->addWidget(m_groupsPage);
    root->addWidget(m_body, 1);

    // Has to come after the layout for this form is built, since it styles the widgets of that
    // layout.
    applyColours();
    // A palette chosen while the screen is open: colours again, the detail built afresh.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        applyColours();
        // The signature does not include colours. Without clearing it, rebuildDetail would find
        // the same group and keep the pane in the old ones.
        m_detailSignature.clear();
        rebuild();
    });

    if (m_session) {
        connect(m_session, &TriageSession::changed, this, [this] { rebuild(); });
        // Paired with setViewing(false) in the destructor, so the session knows how long the
        // screen exists.
        m_session->setViewing(true);
        // A finished or running scan is used as it is, so opening the screen again does not start
        // a second one.
        if (!m_session->scanned() && !m_session->scanning())
            fireAndForget(m_session->scan(), QStringLiteral("Triage scan failed"));
    }
    rebuild();
}

TriageScreen::~TriageScreen()
{
    if (m_session)
        m_session->setViewing(false);
}

void TriageScreen::applyColours()
{
    QPalette pal = palette();
    // The screen fills its own background from the palette's Window colour, so the palette is
    // changed here and not a style sheet.
    pal.setColor(QPalette::Window, MailColors::background());
    setPalette(pal);
    setTextColour(m_title, MailColors::text());
    setTextColour(m_status, MailColors::textMuted());
    m_busy->setColor(MailColors::lavender());
    const QString line = QStringLiteral("background: %1;").arg(colourCss(MailColors::line()));
    m_divider->setStyleSheet(line);
    // With cards there is no list, list divider or detail pane. Returning here keeps the lines
    // below from using null pointers.
    if (m_cards) {
        m_cards->applyColours();
        return;
    }
    m_listDivider->setStyleSheet(line);
    m_list->setStyleSheet(QStringLiteral("QListView { background: %1; }").arg(colourCss(MailColors::background())));
    m_detailScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget#triage-detail-host { background: %1; }")
            .arg(colourCss(MailColors::contextPane())));
}

// The list gives up 4 pixels for every 5 the screen is narrower than 1100: at 1000 it is 80 pixels
// below kListWidth. For wider screens the term turns negative, and the clamp holds the result at
// kListWidth.
int TriageScreen::listWidthFor(int screenWidth)
{
    // Below 1100 px the list gives way, down to its narrow width at 900.
    return std::clamp(kListWidth - (1100 - screenWidth) * 4 / 5, kNarrowListWidth, kListWidth);
}

void TriageScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // m_list stays null on the phone, where the cards fill the page instead.
    if (m_list && !m_phone)
        m_list->setFixedWidth(listWidthFor(width()));
}

void TriageScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Takes the focus as soon as the screen appears, so the keys work without a click first.
    if (!m_phone)
        setFocus(Qt::OtherFocusReason);
}

std::optional<TriageGroup> TriageScreen::selected() const
{
    if (!m_session)
        return std::nullopt;
    const QList<TriageGroup>& groups = m_session->groups();
    if (groups.isEmpty())
        return std::nullopt;
    // Clamped here as well, so the result is a valid group even if the list became shorter since
    // m_index was last adjusted.
    return groups.at(std::clamp(m_index, 0, int(groups.size()) - 1));
}

// The states are tested in order of precedence: a running scan hides an earlier error, and an
// error hides the group counts.
QString TriageScreen::statusText() const
{
    if (!m_session)
        return {};
    TriageSession& s = *m_session;
    if (s.scanning()) {
        const std::optional<int> count = s.inboxCount();
        // The Inbox count can be unknown or lower than the number already read. Then only the
        // progress is given, which avoids a line such as 120 of 100 scanned.
        if (!count || *count < s.scannedCount())
            return QString::number(s.scannedCount()) + QStringLiteral(" scanned so far");
        return QString::number(s.scannedCount()) + QStringLiteral(" of ") + QString::number(*count)
               + QStringLiteral(" scanned");
    }
    if (s.error())
        return QStringLiteral("Couldn't read all of your Inbox");
    const int n = int(s.groups().size());
    if (n > 0)
        return QString::number(n) + (n == 1 ? QStringLiteral(" group") : QStringLiteral(" groups")) + QStringLiteral(" · ")
               + QString::number(s.groupedCount()) + QStringLiteral(" grouped of ") + QString::number(s.total())
               + QStringLiteral(" scanned");
    return QString::number(s.total()) + QStringLiteral(" scanned");
}

// Returns the accounts that have at least one item in the group, in the controller's order. With
// fewer than two accounts set up the result is empty, since naming the account would tell nothing;
// the dots and the accounts part of the facts line then disappear too.
QList<MailAccount> TriageScreen::accountsOf(const TriageGroup& group) const
{
    QList<MailAccount> out;
    if (!m_session || !m_session->controller())
        return out;
    const QList<MailAccount>& accounts = m_session->controller()->accounts();
    if (accounts.size() < 2)
        return out;
    for (const MailAccount& a : accounts)
        for (const TriageItem& item : group.items())
            if (item.accountId == a.id) {
                out.append(a);
                // One matching item is enough. Going on would add the same account once per
                // conversation.
                break;
            }
    return out;
}

// Static, because the desktop rows and the phone cards both use it without going through a screen
// object.
QString TriageScreen::subtitle(const TriageGroup& group)
{
    if (const std::optional<QString> common = group.commonSubject())
        return *common;
    return triageKindLabel(group.kind());
}

// Gives one month and year when the oldest and newest item fall in the same month, otherwise both
// with the oldest first. If either date is missing there is no span at all.
std::optional<QString> TriageScreen::spanText(const TriageGroup& group)
{
    const std::optional<Timestamp> newest = group.newestDate();
    const std::optional<Timestamp> oldest = group.oldestDate();
    if (!newest || !oldest)
        return std::nullopt;
    // A fixed English table matches the other texts of the screen, whatever the system's language
    // is. QDate counts months from 1, hence the minus 1 below.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto text = [](const Timestamp& t) {
        const QDate d = t.toQDateTime().date();
        return QString::fromLatin1(months[d.month() - 1]) + QLatin1Char(' ') + QString::number(d.year());
    };
    const QString a = text(*oldest);
    const QString b = text(*newest);
    return a == b ? a : a + QStringLiteral(" – ") + b;
}

// Joins only the parts that apply. Five conversations, two of them unread, from two accounts and
// without dates give: 5 conversations · 2 unread · in 2 accounts.
QString TriageScreen::factsText(const TriageGroup& group, int accountCount)
{
    QStringList parts;
    parts.append(QString::number(group.items().size()) + QStringLiteral(" conversations"));
    if (group.unreadCount() > 0)
        parts.append(QString::number(group.unreadCount()) + QStringLiteral(" unread"));
    if (const std::optional<QString> span = spanText(group))
        parts.append(*span);
    // accountsOf returns nothing when a single account is set up, and one account in a group is
    // not worth a mention, so the part starts at two.
    if (accountCount >= 2)
        parts.append(QStringLiteral("in ") + QString::number(accountCount) + QStringLiteral(" accounts"));
    return parts.join(QStringLiteral(" · "));
}

QString TriageScreen::suggestionSentence(TriageSuggestion suggestion)
{
    switch (suggestion) {
    case TriageSuggestion::unsubscribe:
        return QStringLiteral("Stop getting these and archive what came.");
    case TriageSuggestion::archive:
        return QStringLiteral("Nothing here needs you: archive it all.");
    case TriageSuggestion::keepNewest:
        return QStringLiteral("Keep the latest and clear older conversations.");
    case TriageSuggestion::review:
        return QStringLiteral("Mail from people: look through it first.");
    }
    return {};
}

QString TriageScreen::outcomeText(const TriageGroup& group, TriageSuggestion suggestion)
{
    const int n = int(group.items().size());
    switch (suggestion) {
    case TriageSuggestion::unsubscribe:
        return QStringLiteral("Unsubscribes · Archives ") + conversations(n);
    case TriageSuggestion::archive:
        return QStringLiteral("Archives ") + conversations(n);
    case TriageSuggestion::keepNewest:
        // One conversation stays, so a group of 5 reads: Keeps 1 conversation · Archives 4.
        return QStringLiteral("Keeps 1 conversation · Archives ") + QString::number(n - 1);
    case TriageSuggestion::review:
        return QStringLiteral("Keeps ") + conversations(n) + QStringLiteral(" in your Inbox");
    }
    return {};
}

// An outcome counts as a success if it names a method or reports no problem. The web page case has
// its own wording, because opening the page is all that has happened so far.
QString TriageScreen::unsubscribeToast(const TriageSession::UnsubscribeOutcome& outcome)
{
    const QString archived = QString::number(outcome.archived);
    if (outcome.method || !outcome.problem) {
        if (outcome.method == MailUnsubscribeMethod::webPage)
            return QStringLiteral("Opened their unsubscribe page · archived ") + archived;
        return QStringLiteral("Unsubscribed · archived ") + archived;
    }
    // Reached only with no method and a problem present, which is what makes reading the problem
    // valid here.
    return QStringLiteral("Archived ") + archived + QStringLiteral(" · couldn't unsubscribe: ") + *outcome.problem;
}

// For a review suggestion the left swipe archives. Leaving the group is what the right swipe does
// already, so both directions would otherwise do the same.
TriageSuggestion TriageScreen::swipeAction(const TriageGroup& group)
{
    const TriageSuggestion suggestion = group.suggestion();
    return suggestion == TriageSuggestion::review ? TriageSuggestion::archive : suggestion;
}

QString TriageScreen::swipeActionText(const TriageGroup& group)
{
    // Asks swipeAction and not the suggestion, so the label behind the card names what the swipe
    // will run. For a suggested review of 8 items it reads Archive 8.
    switch (swipeAction(group)) {
    case TriageSuggestion::keepNewest:
        return QStringLiteral("Keep newest");
    case TriageSuggestion::unsubscribe:
        return QStringLiteral("Unsubscribe");
    default:
        return QStringLiteral("Archive ") + QString::number(group.items().size());
    }
}

// Brings the whole screen in line with the session and can be called at any time. The order
// matters: m_index is corrected first, because the list's delegate and the detail pane both read
// it afterwards.
void TriageScreen::rebuild()
{
    if (!m_session)
        return;
    TriageSession& s = *m_session;
    const QList<TriageGroup>& groups = s.groups();
    // The index keeps its place when groups go away, so after the selected group is archived the
    // following one is selected. Only past the end does it step back: index 4 with 3 groups left
    // becomes 2.
    if (m_index >= groups.size() && !groups.isEmpty())
        m_index = int(groups.size()) - 1;

    m_status->setText(statusText());
    m_busy->setVisible(s.scanning());
    // The refresh button and the busy indicator take turns, so a running scan cannot be started
    // again from the header.
    m_refresh->setVisible(!s.scanning());
    m_undo->setVisible(s.lastAction().has_value());

    // One entry per group, in the same order, even when it is empty. The list and the cards match
    // the two lists by position.
    QList<QList<QRgb>> dots;
    for (const TriageGroup& g : groups) {
        QList<QRgb> d;
        for (const MailAccount& a : accountsOf(g))
            d.append(a.accent);
        dots.append(d);
    }
    // Exactly one of m_cards and m_model was created by the constructor, depending on the form.
    if (m_cards)
        m_cards->setGroups(groups, dots);
    else
        m_model->setGroups(groups, dots);

    if (groups.isEmpty()) {
        delete m_empty;
        m_empty = new QWidget(m_body);
        m_empty->setObjectName(QStringLiteral("triage-empty"));
        auto* l = new QVBoxLayout(m_empty);
        l->setAlignment(Qt::AlignCenter);
        l->setSpacing(10);
        // An error shows as interrupted only while no scan is running, so a retry goes back to the
        // reading state. A session that has not finished its first scan counts as reading too,
        // which avoids claiming that nothing is left.
        enum { interrupted, reading, done } state =
            (s.error() && !s.scanning()) ? interrupted : (s.scanning() || !s.scanned()) ? reading : done;
        auto* icon = new PaintedIcon(state == interrupted ? &glyphs::errorOutline
                                     : state == reading ? &glyphs::inboxTray
                                                        : &glyphs::checkMark,
                                     40, MailColors::textMuted(), m_empty);
        l->addWidget(icon, 0, Qt::AlignHCenter);
        const QString title = state == interrupted ? QStringLiteral("Scan interrupted")
                              : state == reading   ? QStringLiteral("Reading your Inbox…")
                                                   : QStringLiteral("Nothing left to batch");
        const QString text = state == interrupted ? QStringLiteral("Check your connection and try again.")
                             : state == reading
                                 ? QStringLiteral("Keep Triage open to scan older mail. If you leave, the scan can "
                                                  "resume when you return.")
                                 : QStringLiteral("What's left in your Inbox is mail to read one at a time.");
        auto* t = textLabel(title, 18, 700, MailColors::text(), m_empty);
        t->setObjectName(QStringLiteral("triage-empty-title"));
        l->addWidget(t, 0, Qt::AlignHCenter);
        auto* body = textLabel(text, 14, 400, MailColors::textMuted(), m_empty);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignCenter);
        body->setMaximumWidth(360);
        l->addWidget(body, 0, Qt::AlignHCenter);
        // While reading there is nothing to press: the page changes by itself once the session
        // reports groups or the end of the scan.
        if (state != reading) {
            LabelButton::Look look;
            look.color = &MailColors::lavender;
            look.outlined = true;
            auto* button = new LabelButton(state == interrupted ? QStringLiteral("Retry") : QStringLiteral("Back to Inbox"),
                                           look, m_empty);
            button->setObjectName(state == interrupted ? QStringLiteral("triage-retry") : QStringLiteral("triage-back-to-inbox"));
            if (state == interrupted)
                connect(button, &QAbstractButton::clicked, this, [this] {
                    if (m_session)
                        fireAndForget(m_session->scan(), QStringLiteral("Triage scan failed"));
                });
            else
                connect(button, &QAbstractButton::clicked, this, [this] { close(); });
            l->addWidget(button, 0, Qt::AlignHCenter);
        }
        m_body->addWidget(m_empty);
        m_body->setCurrentWidget(m_empty);
        m_detailKey.clear();
        return;
    }
    if (m_empty) {
        // Removed when control is back in the event loop. The pointer is cleared right away, so
        // the next empty state builds a new page.
        m_empty->deleteLater();
        m_empty = nullptr;
    }
    m_body->setCurrentWidget(m_groupsPage);
    // On the phone the cards already have the new groups, and there is no detail pane to fill.
    if (m_phone)
        return;
    // The selection is not part of the model's data, so the view is asked to repaint for a changed
    // m_index.
    m_list->viewport()->update();
    rebuildDetail();
}

// Replaces the detail pane only if the group's key, its number of items, its position or the
// number of groups changed. Any other change keeps the present widgets and with them the scroll
// position.
void TriageScreen::rebuildDetail()
{
    const std::optional<TriageGroup> group = selected();
    if (!group)
        return;
    const int n = int(m_session->groups().size());
    // Counted from 1 for the pager, while m_index counts from 0.
    const int position = std::clamp(m_index, 0, n - 1) + 1;
    const QString signature = group->key() + QLatin1Char(':') + QString::number(group->items().size())
                              + QLatin1Char(':') + QString::number(position) + QLatin1Char('/') + QString::number(n);
    // The second test covers the first call, when the scroll area holds no widget yet.
    if (signature == m_detailSignature && m_detailScroll->widget())
        return;
    m_detailSignature = signature;
    m_detailKey = group->key();

    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("triage-detail-host"));
    DetailInputs inputs;
    inputs.desktop = true;
    inputs.position = position;
    inputs.count = n;
    // The buttons get their own copy of the group. The session's list may have changed by the time
    // one is pressed, and the press should apply to the group on display.
    const TriageGroup g = *group;
    inputs.onAction = [this, g](TriageSuggestion action) {
        act(g, action);
        // A click can leave the focus on the button, so it goes back to the screen, where the keys
        // are handled.
        setFocus();
    };
    inputs.onPrevious = [this] {
        move(-1);
        setFocus();
    };
    inputs.onNext = [this] {
        move(1);
        setFocus();
    };
    QWidget* detail = buildGroupDetail(*group, int(accountsOf(*group).size()), inputs, host);
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(detail);
    hostLayout->addStretch(1);
    // Taken out first because QScrollArea::setWidget deletes the widget it replaces at once. This
    // method can be running inside a click on a button of that very widget, so the old one must
    // live until the event loop is reached again.
    QWidget* old = m_detailScroll->takeWidget();
    m_detailScroll->setWidget(host);
    if (old)
        old->deleteLater();
}

// Builds the detail for both forms. It uses only its arguments and no state of a screen, so the
// phone page can call it through a stored function. What the buttons do comes in through the
// callbacks in inputs.
QWidget* TriageScreen::buildGroupDetail(const TriageGroup& g, int accountCount, const DetailInputs& inputs,
                                       QWidget* parent)
{
    const std::optional<TriageGroup> group = g;
    const bool desktop = inputs.desktop;
    const int position = inputs.position;
    const int n = inputs.count;
    auto* detail = new QWidget(parent);
    detail->setObjectName(QStringLiteral("detail-") + group->key());
    auto* col = new QVBoxLayout(detail);
    if (desktop)
        col->setContentsMargins(28, 24, 28, 24);
    else
        col->setContentsMargins(18, 8, 18, 24);
    col->setSpacing(12);

    // Title, address and pager.
    auto* top = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = textLabel(group->title(), 22, 700, MailColors::text(), detail);
    title->setObjectName(QStringLiteral("triage-title"));
    names->addWidget(title);
    names->addWidget(textLabel(group->senderEmail(), 13, 400, MailColors::textMuted(), detail));
    top->addLayout(names, 1);
    if (desktop) {
        auto* prev = new GlyphButton(&chevronUp, 18, QSize(30, 30), 15, detail);
        prev->setObjectName(QStringLiteral("triage-previous"));
        prev->setHint(QStringLiteral("Previous group · K"));
        // The pager does not wrap around: on group 1 the previous button is off, and on the last
        // group the next button is.
        prev->setEnabled(position >= 2);
        // The callback is copied into the connection, since inputs belongs to the caller and may
        // be gone by the time of a click. An empty callback makes the button do nothing.
        QObject::connect(prev, &QAbstractButton::clicked, detail, [f = inputs.onPrevious] {
            if (f)
                f();
        });
        auto* pager = textLabel(QString::number(position) + QStringLiteral(" of ") + QString::number(n), 13, 500,
                                MailColors::textMuted(), detail);
        pager->setObjectName(QStringLiteral("triage-pager"));
        auto* next = new GlyphButton(&chevronDown, 18, QSize(30, 30), 15, detail);
        next->setObjectName(QStringLiteral("triage-next"));
        next->setHint(QStringLiteral("Next group · J"));
        next->setEnabled(position < n);
        QObject::connect(next, &QAbstractButton::clicked, detail, [f = inputs.onNext] {
            if (f)
                f();
        });
        top->addWidget(prev, 0, Qt::AlignTop);
        top->addWidget(pager, 0, Qt::AlignTop | Qt::AlignVCenter);
        top->addWidget(next, 0, Qt::AlignTop);
    } else {
        // A narrow screen: long names wrap instead of widening the page.
        title->setWordWrap(true);
        // Item 1 is the address label, the second one added to names above. Adding another entry
        // before it would make this line wrap the wrong one.
        static_cast<QLabel*>(names->itemAt(1)->widget())->setWordWrap(true);
    }
    col->addLayout(top);

    // Facts and kind chip.
    auto* factsRow = new QHBoxLayout;
    factsRow->setSpacing(10);
    auto* facts = textLabel(factsText(*group, accountCount), 13, 400, MailColors::textMuted(), detail);
    facts->setObjectName(QStringLiteral("triage-facts"));
    facts->setWordWrap(!desktop);
    factsRow->addWidget(facts, desktop ? 0 : 1);
    auto* chip = textLabel(triageKindLabel(group->kind()).toLower(), 12, 600, MailColors::lavender(), detail);
    chip->setObjectName(QStringLiteral("triage-kind"));
    QColor tint = MailColors::lavender();
    tint.setAlphaF(0.16);
    // This replaces the whole style sheet that textLabel has set, so the text colour has to be
    // repeated here.
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 9px; padding: 2px 8px;")
                            .arg(colourCss(MailColors::lavender()), colourCss(tint)));
    factsRow->addWidget(chip, 0, Qt::AlignTop);
    if (desktop)
        factsRow->addStretch(1);
    col->addLayout(factsRow);

    // Suggestion box with the actions.
    auto* box = new QWidget(detail);
    box->setObjectName(QStringLiteral("triage-suggested"));
    box->setAttribute(Qt::WA_StyledBackground);
    QColor boxTint = MailColors::lavender();
    boxTint.setAlphaF(0.12);
    // Limited to the box by its object name. A rule without a selector would pass on to the labels
    // and buttons inside and tint them as well.
    box->setStyleSheet(QStringLiteral("QWidget#triage-suggested { background: %1; border-radius: 12px; }")
                           .arg(colourCss(boxTint)));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(18, 14, 18, 16);
    bl->setSpacing(6);
    bl->addWidget(textLabel(QStringLiteral("✦ Suggested"), 12, 700, MailColors::lavender(), box));
    const TriageSuggestion suggestion = group->suggestion();
    auto* sentence = textLabel(suggestionSentence(suggestion), 15, 600, MailColors::text(), box);
    sentence->setWordWrap(true);
    bl->addWidget(sentence);
    auto* outcome = textLabel(outcomeText(*group, suggestion), 13, 400, MailColors::textMuted(), box);
    outcome->setObjectName(QStringLiteral("triage-outcome"));
    // Wrapped on the desktop too: a narrow window has no room for the line.
    outcome->setWordWrap(true);
    bl->addWidget(outcome);
    // The phone stacks the buttons: four in a row do not fit its width.
    QBoxLayout* buttons = desktop ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    buttons->setSpacing(8);
    // Builds the button order: the usual sequence with the suggested action moved to the front.
    // For a group that can be unsubscribed and has archive suggested, the result is archive,
    // unsubscribe, keep newest, leave.
    QList<TriageSuggestion> actions;
    if (group->unsubscribe())
        actions.append(TriageSuggestion::unsubscribe);
    actions << TriageSuggestion::keepNewest << TriageSuggestion::archive << TriageSuggestion::review;
    // A suggestion that is not on offer, such as unsubscribe for a group without a way to do it,
    // is not added. In that case no button is filled.
    if (actions.contains(suggestion)) {
        actions.removeAll(suggestion);
        actions.prepend(suggestion);
    }
    for (const TriageSuggestion action : actions) {
        QString label;
        QString key;
        // The letters shown here are only text. The keys themselves are handled in keyPressEvent,
        // so both places have to be changed together.
        switch (action) {
        case TriageSuggestion::unsubscribe:
            label = QStringLiteral("Unsubscribe");
            key = QStringLiteral("U");
            break;
        case TriageSuggestion::keepNewest:
            label = QStringLiteral("Keep newest");
            key = QStringLiteral("N");
            break;
        case TriageSuggestion::archive:
            label = QStringLiteral("Archive all ") + QString::number(group->items().size());
            key = QStringLiteral("E");
            break;
        case TriageSuggestion::review:
            label = QStringLiteral("Leave in Inbox");
            key = QStringLiteral("S");
            break;
        }
        // The filled button shows the Return sign instead of its letter, because Return runs the
        // suggested action.
        const bool filled = action == suggestion;
        LabelButton::Look look;
        look.color = filled ? &MailColors::onAccent : &MailColors::text;
        look.outlined = !filled;
        look.textSize = 13;
        // Key hints only where there is a keyboard.
        const QString text = desktop ? label + QStringLiteral("   ") + (filled ? QStringLiteral("↵") : key) : label;
        if (!desktop)
            look.padding = QMargins(14, 11, 14, 11);
        auto* button = new LabelButton(text, look, box);
        button->setObjectName(QStringLiteral("triage-action-") + actionName(action));
        if (!desktop)
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (filled) {
            button->setAttribute(Qt::WA_StyledBackground);
            button->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                                      .arg(colourCss(MailColors::lavender())));
        }
        QObject::connect(button, &QAbstractButton::clicked, detail, [f = inputs.onAction, action] {
            if (f)
                f(action);
        });
        buttons->addWidget(button);
    }
    if (desktop)
        buttons->addStretch(1);
    bl->addSpacing(6);
    bl->addLayout(buttons);
    col->addWidget(box);

    // The conversations.
    col->addSpacing(6);
    col->addWidget(textLabel(QStringLiteral("In this group"), 13, 700, MailColors::textMuted(), detail));
    // Only the first kMaxItems conversations become rows, which bounds the height of the page. The
    // remainder is given as a number: with a limit of 60, a group of 75 adds the line and 15 more.
    col->addWidget(new TriageItemRows(group->items().mid(0, kMaxItems), detail));
    if (group->items().size() > kMaxItems) {
        auto* more = textLabel(QStringLiteral("and ") + QString::number(group->items().size() - kMaxItems)
                                   + QStringLiteral(" more"),
                               13, 400, MailColors::textMuted(), detail);
        more->setObjectName(QStringLiteral("triage-more"));
        col->addWidget(more);
    }
    return detail;
}

// Scrolls just far enough to show the selected row completely, and not at all if it is in view.
// With rows of 68 pixels and a viewport of 400, row 7 spans 476 to 544, so the bar goes to 144.
void TriageScreen::keepVisible()
{
    if (!m_list)
        return;
    QScrollBar* bar = m_list->verticalScrollBar();
    const int top = m_index * kRowHeight;
    const int offset = bar->value();
    const int viewport = m_list->viewport()->height();
    // Before the list has been laid out it has no height, and the calculation below would scroll
    // for nothing.
    if (viewport <= 0)
        return;
    if (top < offset)
        bar->setValue(top);
    else if (top + kRowHeight > offset + viewport)
        bar->setValue(top + kRowHeight - viewport);
}

// Stops at both ends instead of wrapping. The scrolling comes after rebuild(), so it works on the
// list with the current groups in it.
void TriageScreen::move(int delta)
{
    if (!m_session || m_session->groups().isEmpty())
        return;
    m_index = std::clamp(m_index + delta, 0, int(m_session->groups().size()) - 1);
    rebuild();
    keepVisible();
}

void TriageScreen::act(const TriageGroup& group, TriageSuggestion action)
{
    // Archive and leave finish before this returns; an unsubscribe goes on.
    fireAndForget(runAction(group, action), QStringLiteral("Unsubscribe failed"));
}

// The group is taken by value on purpose: the coroutine keeps its own copy, which stays valid
// across the await even if the session drops the group meanwhile.
QCoro::Task<> TriageScreen::runAction(TriageGroup group, TriageSuggestion action)
{
    if (!m_session)
        co_return;
    switch (action) {
    case TriageSuggestion::archive:
        // The session is called first and the toast is made from its result. By then the session
        // has its last action, which toast() looks at to decide whether to offer Undo.
        toast(QStringLiteral("Archived ") + QString::number(m_session->archive(group)));
        break;
    case TriageSuggestion::keepNewest:
        toast(QStringLiteral("Archived ") + QString::number(m_session->archive(group, true)));
        break;
    case TriageSuggestion::review:
        m_session->leave(group);
        toast(QStringLiteral("Left in your Inbox"));
        break;
    case TriageSuggestion::unsubscribe: {
        // The unsubscribe can take a while, and the screen may be closed before it ends. After the
        // await nothing of this object is used until self has been tested, and a hidden screen
        // gets no toast.
        QPointer<TriageScreen> self(this);
        QPointer<TriageSession> session = m_session;
        auto attempts = session->unsubscribeAndArchive(group);
        const TriageSession::UnsubscribeOutcome outcome = co_await attempts;
        if (!self || !self->isVisible())
            co_return;
        self->toast(unsubscribeToast(outcome));
        break;
    }
    }
    // Also reached after an unsubscribe, but only if the screen still exists and is visible.
    rebuild();
}

// The phone's counterpart of the detail pane: shows the group as a page, waits until it closes and
// then runs the action it was closed with.
QCoro::Task<> TriageScreen::openGroup(TriageGroup group)
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_session)
        co_return;
    QPointer<TriageScreen> self(this);
    auto* page = new PhoneTriageDetailPage;
    // The buttons are part of the page and reach it through this guarded pointer, so a press after
    // the page has gone does nothing.
    QPointer<PhoneTriageDetailPage> pagePtr(page);
    DetailInputs inputs;
    inputs.desktop = false;
    inputs.onAction = [pagePtr](TriageSuggestion action) {
        if (pagePtr)
            pagePtr->closeWith(int(action));
    };
    // Counted now, so the function given to the page holds only copies and does not depend on this
    // screen.
    const int accountCount = int(accountsOf(group).size());
    page->setDetail([group, accountCount, inputs] { return buildGroupDetail(group, accountCount, inputs); });
    auto shown = navigator->pushAndWait(page);
    const std::optional<QVariant> chosen = co_await shown;
    // Leaving the page without choosing an action gives no valid value, and the group stays as it
    // is.
    if (!self || !chosen || !chosen->isValid())
        co_return;
    // The action travels through the page as an int and is turned back into the enumerator here.
    auto run = self->runAction(group, TriageSuggestion(chosen->toInt()));
    co_await run;
}

void TriageScreen::toast(const QString& text)
{
    ToastHost* host = ToastHost::of(this);
    if (!host || !isVisible())
        return;
    // Earlier messages go first. Undo applies to the session's last action, so an older bar left
    // standing would offer it next to the wrong text.
    host->clearSnackBars();
    std::optional<SnackBarAction> action;
    if (m_session && m_session->lastAction()) {
        QPointer<TriageScreen> self(this);
        // The snack bar belongs to the host and can outlast the screen, so its Undo tests the
        // guarded pointer.
        action = SnackBarAction{QStringLiteral("Undo"), [self] {
                                    if (self)
                                        self->undo();
                                }};
    }
    host->showSnackBar(mailSnackBar(text, action));
}

// Serves the header button, the Z key and the snack bar alike. With nothing to undo it returns
// early and leaves the snack bars alone.
void TriageScreen::undo()
{
    if (!m_session || !m_session->lastAction())
        return;
    m_session->undo();
    // A bar still on display describes the action just undone, and its Undo would now reach the
    // one before it.
    if (ToastHost* host = ToastHost::of(this))
        host->clearSnackBars();
}

void TriageScreen::rescan()
{
    if (!m_session)
        return;
    // Read before the new scan is started, which may change the session's error. An error from the
    // last scan makes the second argument false; otherwise it is true.
    const bool resume = m_session->error().has_value();
    fireAndForget(m_session->scan(false, !resume), QStringLiteral("Triage scan failed"));
}

void TriageScreen::close()
{
    Navigator::closeRouteOf(this);
}

void TriageScreen::keyPressEvent(QKeyEvent* event)
{
    if (m_phone) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Combinations with Control, Meta or Alt are passed on, so Ctrl+E, for instance, does not
    // archive a group. Shift is let through.
    if (mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) {
        event->ignore();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        close();
        return;
    }
    // Moving is handled before the test for auto-repeat, so holding J or an arrow key runs through
    // the list.
    if (key == Qt::Key_J || key == Qt::Key_Down) {
        move(1);
        return;
    }
    if (key == Qt::Key_K || key == Qt::Key_Up) {
        move(-1);
        return;
    }
    // From here on each press counts once. Without this, holding E would archive one group after
    // another as the next one moves into the selection. The repeats are swallowed and not passed
    // on.
    if (event->isAutoRepeat())
        return;
    if (key == Qt::Key_Z) {
        undo();
        return;
    }
    if (key == Qt::Key_R) {
        rescan();
        return;
    }
    const std::optional<TriageGroup> group = selected();
    // With no group selected the remaining keys have no target, so the event goes on to the
    // parent.
    if (!group) {
        event->ignore();
        return;
    }
    // Read from the event's own modifiers, because the keypad flag was removed from mods above.
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (key == Qt::Key_Return && !keypad)
        act(*group, group->suggestion());
    else if (key == Qt::Key_E)
        act(*group, TriageSuggestion::archive);
    else if (key == Qt::Key_N)
        act(*group, TriageSuggestion::keepNewest);
    else if (key == Qt::Key_U && group->unsubscribe())
        act(*group, TriageSuggestion::unsubscribe);
    else if (key == Qt::Key_S)
        act(*group, TriageSuggestion::review);
    else
        event->ignore();
}
