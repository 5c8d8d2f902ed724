/*
 * Lays the format tools out in one row inside a scroll area and ties them to a RichBodyController.
 * A click runs an operation on the controller, whose changed signal leads back to refresh; that
 * sets the buttons from the controller's state, so they hold no state of their own that counts.
 * The link tool is a coroutine that either strips a link or waits for the dialog. The height
 * follows the width, since a row too wide for the area needs room for its scroll bar.
 */
#include "format_toolbar.h"

#include "format_glyphs.h"
#include "link_dialog.h"
#include "platform/async.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "theme/mail_colors.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollBar>

namespace {

constexpr QSize kToolBox(36, 36);
constexpr double kIconSize = 22;
constexpr int kGroupGap = 6;

// A thin thumb on a clear track under the row, like the lists' vertical bars.
void styleRowScrollBar(QScrollBar* bar)
{
    QColor thumb = MailColors::textFaint();
    thumb.setAlphaF(0.45f);
    // HexArgb keeps the alpha set above, which the default name() format would drop.
    bar->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
                       "QScrollBar::handle:horizontal { background: %1; min-width: 32px; border-radius: 2px;"
                       " margin: 2px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(thumb.name(QColor::HexArgb)));
}

}  // namespace

FormatToolbar::FormatToolbar(RichBodyController* controller, QWidget* parent)
    : QScrollArea(parent), m_controller(controller), m_row(new QWidget)
{
    setObjectName(QStringLiteral("format-toolbar"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    styleRowScrollBar(horizontalScrollBar());
    // The style sheet holds the thumb colour as text, so a palette change has to build it anew.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        styleRowScrollBar(horizontalScrollBar());
        m_row->update();
    });

    auto* layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    m_bold = addTool(&formatGlyphs::bold, QStringLiteral("Bold"), QStringLiteral("format-bold"));
    m_italic = addTool(&formatGlyphs::italic, QStringLiteral("Italic"), QStringLiteral("format-italic"));
    m_underline = addTool(&formatGlyphs::underline, QStringLiteral("Underline"), QStringLiteral("format-underline"));
    layout->addSpacing(kGroupGap);
    m_bullets = addTool(&formatGlyphs::bulletedList, QStringLiteral("Bulleted list"), QStringLiteral("format-bullets"));
    m_numbers = addTool(&formatGlyphs::numberedList, QStringLiteral("Numbered list"), QStringLiteral("format-numbers"));
    layout->addSpacing(kGroupGap);
    m_link = addTool(&formatGlyphs::link, QStringLiteral("Link"), QStringLiteral("format-link"));
    // Holds the row at its size hint whatever the area's width, so a narrow area scrolls instead
    // of squeezing the tools.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(m_row);
    // The scroll area fills the row it is given; the bar lies on its host's surface from end to end.
    m_row->setAutoFillBackground(false);
    setFixedHeight(m_row->sizeHint().height());

    // Wraps an operation as a click handler. The refresh afterwards is needed because a click on a
    // checkable button flips its checked state by itself, even where the controller changed
    // nothing.
    const auto act = [this](auto operation) {
        return [this, operation] {
            if (m_controller)
                operation(*m_controller);
            refresh();
        };
    };
    connect(m_bold, &QAbstractButton::clicked, this, act([](RichBodyController& c) { c.toggle(InlineStyle::bold); }));
    connect(m_italic, &QAbstractButton::clicked, this,
            act([](RichBodyController& c) { c.toggle(InlineStyle::italic); }));
    connect(m_underline, &QAbstractButton::clicked, this,
            act([](RichBodyController& c) { c.toggle(InlineStyle::underline); }));
    connect(m_bullets, &QAbstractButton::clicked, this,
            act([](RichBodyController& c) { c.toggleList(ListKind::bullets); }));
    connect(m_numbers, &QAbstractButton::clicked, this,
            act([](RichBodyController& c) { c.toggleList(ListKind::numbers); }));
    connect(m_link, &QAbstractButton::clicked, this,
            [this] {
                // Undoes the click's own flip of the checked state before the dialog opens, so the
                // tool shows the true state while the address is awaited.
                refresh();
                fireAndForget(editLink(), QStringLiteral("format toolbar link"));
            });
    connect(controller, &RichBodyController::changed, this, &FormatToolbar::refresh);
    refresh();
}

GlyphButton* FormatToolbar::addTool(void (*glyph)(QPainter&, double, const QColor&), const QString& hint,
                                    const QString& key)
{
    auto* button = new GlyphButton(glyph, kIconSize, kToolBox, kToolBox.width() / 2.0, m_row);
    button->setObjectName(key);
    button->setHint(hint);
    // Checked while it applies, so assistive technology reads it as selected.
    button->setCheckable(true);
    m_row->layout()->addWidget(button);
    return button;
}

int FormatToolbar::barHeight() const
{
    // Room for the scroll bar only while the row does not fit.
    return width() < m_row->sizeHint().width() ? horizontalScrollBar()->sizeHint().height() : 0;
}

QSize FormatToolbar::sizeHint() const
{
    return m_row->sizeHint() + QSize(0, barHeight());
}

void FormatToolbar::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    const int wanted = m_row->sizeHint().height() + barHeight();
    // setFixedHeight causes another resize event. The wanted height depends on the width and not
    // on the current height, so the second pass finds it right and stops.
    if (height() != wanted) {
        setFixedHeight(wanted);
        updateGeometry();
    }
}

QSize FormatToolbar::minimumSizeHint() const
{
    // Zero width lets the host make the bar narrower than its row, which then scrolls.
    return {0, sizeHint().height()};
}

void FormatToolbar::refresh()
{
    if (!m_controller)
        return;
    const RichBodyController& c = *m_controller;
    const std::optional<ListKind> list = c.currentList();
    const bool linked = c.isLinked();
    const std::pair<GlyphButton*, bool> states[] = {
        {m_bold, c.isActive(InlineStyle::bold)},
        {m_italic, c.isActive(InlineStyle::italic)},
        {m_underline, c.isActive(InlineStyle::underline)},
        {m_bullets, list == ListKind::bullets},
        {m_numbers, list == ListKind::numbers},
        {m_link, linked},
    };
    for (const auto& [button, on] : states) {
        button->setActive(on);
        button->setChecked(on);
    }
    m_link->setHint(linked ? QStringLiteral("Remove link") : QStringLiteral("Link"));
}

// Needs a live controller and at least one format, or the clamp below has an empty range; editLink
// ensures both by asking isLinked first. A selected range loses its links inside its own bounds,
// even if a link goes on beyond them.
void FormatToolbar::removeLink()
{
    RichBodyController& c = *m_controller;
    const RichBodyValue value = c.value();
    if (!value.isCollapsed()) {
        c.setLink(std::nullopt);
        return;
    }
    // At a caret the whole linked stretch around it loses its link.
    const QList<CharFormat>& formats = c.formats();
    const int at = std::clamp(value.selectionStart(), 0, int(formats.size()) - 1);
    const std::optional<QString> link = formats[at].link;
    // Grows both ways while the neighbour has the same address. With "docs" linked in "see docs
    // now" and the caret at 5, the stretch becomes 4 to 8, end excluded.
    int start = at;
    while (start > 0 && formats[start - 1].link == link)
        --start;
    int end = at + 1;
    while (end < formats.size() && formats[end].link == link)
        ++end;
    RichBodyValue stretch = value;
    stretch.selectionBase = start;
    stretch.selectionExtent = end;
    // setLink works on the selection, so the stretch is selected for a moment and the caret is put
    // back afterwards. The text stays the same, so setValue treats both calls as mere selection
    // moves.
    c.setValue(stretch);
    c.setLink(std::nullopt);
    c.setValue(value);
}

QCoro::Task<> FormatToolbar::editLink()
{
    // A local weak copy: the toolbar may be destroyed during the wait below, so the code after it
    // uses this pointer and no member.
    QPointer<RichBodyController> controller = m_controller;
    if (!controller)
        co_return;
    if (controller->isLinked()) {
        removeLink();
        refresh();
        co_return;
    }
    auto asking = showLinkDialog(this);
    const std::optional<QString> address = co_await asking;
    // Cancelling, clearing the field and leaving the prefilled scheme untouched all count as no
    // address.
    if (!controller || !address || address->isEmpty() || *address == QLatin1String("https://"))
        co_return;
    controller->setLink(*address);
}
