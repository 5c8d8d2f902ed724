/*
 * Builds the frame of the conversation view once, then feeds it new inputs, items and an optional
 * reply composer. The callbacks are handed to the toolbar, the buttons and the "Next:" link, while
 * the message widgets are left to ReaderItemColumn. Whatever changes the inputs, the shown state
 * or the composer ends in placeTail, which decides what stands below the messages. The margins are
 * worked out again when the frame or the scroll area's viewport changes size.
 */
#include "desktop_reader.h"

#include "reader_button.h"
#include "reader_toolbar.h"
#include "show_next_frame.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/mail_glyphs.h"
#include "widgets/thin_scroll_bar.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Reached at a frame width of 1060; beyond that only the side margins grow.
constexpr int kMaxContent = 980;

// "Next: " and the next thread's subject on one line at the right end of the row.
class NextLink : public QAbstractButton
{
public:
    // Tab reaches the link but a click does not focus it, so the focus line in paintEvent appears
    // for keyboard users. The expanding width lets it fill the rest of the reply row.
    explicit NextLink(QWidget* parent)
        : QAbstractButton(parent), m_font(avatar::fontAt(QGuiApplication::font(), 13.5, 400))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QStringLiteral("Next conversation · J"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font);
        // The cast drops the fraction of the text width, and the added 1 makes up for it: 120.6
        // becomes 121, so the text is not elided at its own preferred size.
        return {int(fm.horizontalAdvance(text())) + 1, int(fm.height()) + 16};
    }
    // No minimum width, so a long subject is elided instead of widening the column.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFontMetricsF fm(m_font);
        const QString shown = fm.elidedText(text(), Qt::ElideRight, width());
        p.setFont(m_font);
        p.setPen(MailColors::textMuted());
        // Right-aligned: text 120 wide in a link of 300 starts at 180. The clamp to zero below
        // keeps the start of the text visible should it still be wider than the link.
        const double x = width() - fm.horizontalAdvance(shown);
        p.drawText(QPointF(std::max(0.0, x), (height() - fm.height()) / 2 + fm.ascent()), shown);
        if (hasFocus()) {
            p.setPen(QPen(MailColors::lavender(), 1));
            p.drawLine(QPointF(std::max(0.0, x), height() - 4.5), QPointF(width(), height() - 4.5));
        }
    }

private:
    QFont m_font;
};

}  // namespace

// A width of 800 gives 720, 1400 gives the full 980, and anything up to 80 gives 0.
int DesktopReader::contentWidth(int availableWidth)
{
    return std::clamp(availableWidth - 80, 0, kMaxContent);
}

// For 1400 this is (1400 − 980) / 2 = 210. An odd pixel is dropped here and ends up on the right,
// where applyMargins takes what remains.
int DesktopReader::sideMargin(int availableWidth)
{
    return (availableWidth - contentWidth(availableWidth)) / 2;
}

// The closing setInputs call reaches placeTail, which uses m_keyed and m_replyRow, so both must
// exist by then.
DesktopReader::DesktopReader(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_toolbarBox = new QWidget(this);
    auto* toolbarLayout = new QVBoxLayout(m_toolbarBox);
    m_toolbar = new ReaderToolbar(m_toolbarBox);
    toolbarLayout->addWidget(m_toolbar);
    outer->addWidget(m_toolbarBox);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A vertical scroll bar that appears or goes can resize the viewport while the frame keeps its
    // size, so resizeEvent alone would miss it.
    m_scroll->viewport()->installEventFilter(this);
    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    m_column = new QWidget;
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setSpacing(0);
    m_subject = new QLabel(m_column);
    // The subject comes from mail. Left to guess the format, QLabel could render markup in it.
    m_subject->setTextFormat(Qt::PlainText);
    m_subject->setWordWrap(true);
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont subjectFont = avatar::fontAt(QGuiApplication::font(), 28, 600);
    subjectFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    m_subject->setFont(subjectFont);
    m_columnLayout->addWidget(m_subject);
    m_columnLayout->addSpacing(26);
    // The items get a layout of their own, so adding or removing them does not shift the positions
    // of the subject and the reply row in the outer column.
    m_itemsLayout = new QVBoxLayout;
    m_itemsLayout->setSpacing(0);
    m_keyed = std::make_unique<ReaderItemColumn>(m_column, m_itemsLayout);
    m_columnLayout->addLayout(m_itemsLayout);

    m_replyRow = new QWidget(m_column);
    auto* replyLayout = new QHBoxLayout(m_replyRow);
    replyLayout->setContentsMargins(0, 0, 0, 0);
    replyLayout->setSpacing(0);
    m_reply = new ReaderButton(&glyphs::reply, QStringLiteral("Reply"), QStringLiteral("Reply · R"), {},
                               ReaderButton::Kind::outlined, m_replyRow);
    replyLayout->addWidget(m_reply);
    replyLayout->addSpacing(10);
    m_forward = new ReaderButton(&glyphs::forward, QStringLiteral("Forward"), QStringLiteral("Forward · F"), {},
                                 ReaderButton::Kind::outlined, m_replyRow);
    replyLayout->addWidget(m_forward);
    replyLayout->addSpacing(16);
    m_nextLink = new NextLink(m_replyRow);
    replyLayout->addWidget(m_nextLink, 1);
    // While the link is visible, its stretch of 1 takes the spare width. With the link hidden,
    // this spacer can take it instead and keep the buttons at the left.
    replyLayout->addStretch(0);
    // Reads the operation at the time of the click, so a later setInputs needs no new connection.
    connect(m_nextLink, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.next)
            m_inputs.next();
    });
    m_columnLayout->addWidget(m_replyRow);
    m_columnLayout->addStretch(1);
    m_scroll->setWidget(m_column);
    outer->addWidget(m_scroll, 1);

    applyColors();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &DesktopReader::applyColors);
    setInputs({});
}

// The operations are copied into the toolbar's inputs, not moved, since the buttons and the
// "Next:" link still use m_inputs afterwards. A null thread gives an empty subject.
void DesktopReader::setInputs(DesktopReaderInputs inputs)
{
    m_inputs = std::move(inputs);
    ReaderToolbarInputs bar;
    bar.backLabel = m_inputs.backLabel;
    bar.back = m_inputs.back;
    bar.archive = m_inputs.archive;
    bar.snooze = m_inputs.snooze;
    bar.markUnread = m_inputs.markUnread;
    bar.createFilter = m_inputs.createFilter;
    bar.previous = m_inputs.previous;
    bar.next = m_inputs.next;
    m_toolbar->setInputs(std::move(bar));
    m_subject->setText(m_inputs.thread ? m_inputs.thread->subject : QString());
    m_reply->setOperation(m_inputs.reply);
    m_forward->setOperation(m_inputs.forward);
    // The link needs a next thread to be visible and a `next` operation to be enabled. Without a
    // thread its old text stays but is hidden.
    if (m_inputs.nextThread) {
        m_nextLink->setText(QStringLiteral("Next: ") + m_inputs.nextThread->subject);
        m_nextLink->setEnabled(bool(m_inputs.next));
    }
    m_nextLink->setVisible(bool(m_inputs.nextThread));
    placeTail();
}

void DesktopReader::setItems(QList<ReaderItem> items)
{
    m_keyed->setItems(std::move(items));
}

void DesktopReader::setShowMessages(bool show, std::function<void()> showNow)
{
    m_keyed->setShown(show, std::move(showNow));
    placeTail();
}

void DesktopReader::setInlineReply(QWidget* composer)
{
    // Passing the current composer again must change nothing; without this check it would be
    // scheduled for deletion and then put back.
    if (composer == m_composer)
        return;
    if (m_composer) {
        m_columnLayout->removeWidget(m_composer);
        m_composer->hide();
        // Deletion waits for the event loop, so a call that comes from one of the composer's own
        // handlers can return first. Hiding it above takes it off the screen at once.
        m_composer->deleteLater();
    }
    m_composer = composer;
    if (composer) {
        // setParent hides a widget, so the composer appears only through placeTail at the end.
        composer->setParent(m_column);
        // Just above the closing stretch, where the reply row stands.
        m_columnLayout->insertWidget(m_columnLayout->indexOf(m_replyRow) + 1, composer);
    }
    placeTail();
}

// Reply row and composer are never both visible, and neither is while the messages are held back.
// Call this after any change to the composer or the shown state.
void DesktopReader::placeTail()
{
    m_replyRow->setVisible(m_keyed->shown() && !m_composer);
    if (m_composer)
        m_composer->setVisible(m_keyed->shown());
}

QWidget* DesktopReader::item(const QString& key) const
{
    return m_keyed->item(key);
}

QList<QWidget*> DesktopReader::itemWidgets() const
{
    return m_keyed->widgets();
}

void DesktopReader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyMargins();
}

// Only listens: the event is passed on, so the viewport still handles its own resize.
bool DesktopReader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        applyMargins();
    return QWidget::eventFilter(watched, event);
}

// The margins come from the frame's width, not the viewport's, so the column does not jump when a
// scroll bar appears. With a frame of 1400 the left margin is 210; if a 15 px bar leaves a
// viewport of 1385, the right margin is 1385 − 210 − 980 = 195 and the content stays 980 wide.
void DesktopReader::applyMargins()
{
    const int w = width();
    const int c = contentWidth(w);
    const int m = sideMargin(w);
    m_toolbarBox->layout()->setContentsMargins(std::max(0, m - 12), 18, std::max(0, m - 8), 10);
    const int right = std::max(0, m_scroll->viewport()->width() - m - c);
    m_columnLayout->setContentsMargins(m, 22, right, 40);
}

void DesktopReader::applyColors()
{
    applyReaderColors(this, m_subject, m_scroll, m_column);
}
