/*
 * Runs the theme dialog as a live preview. showThemePicker pushes a ThemePicker in a modal overlay
 * and waits for the route's result. Meanwhile the rows report hovering and clicks to the picker,
 * which applies the highlighted palette at once and closes the route with a row index, or with
 * nothing when dismissed. Back in showThemePicker, that result decides between storing the chosen
 * palette and restoring the earlier one. The current palette is shared by the whole program, so
 * each way out has to set it.
 */
#include "settings/theme_picker.h"

#include "settings/settings_font.h"
#include "settings/theme_choice.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/painted_text.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The dialog's card: the surface, a 1 px line border, radius 16.
class ThemeCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(MailColors::surface());
        // The half-pixel inset keeps the 1 px stroke inside the widget and on whole pixels.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.setRenderHint(QPainter::Antialiasing, false);
        if (auto* title = findChild<PaintedText*>(QStringLiteral("theme-title"))) {
            // The column leaves 12 + 1 px under the title, and this line fills the last of them.
            // QRect::bottom() is the last row inside the title: with a bottom of 35 the gap is 36
            // to 48 and the line lies at 48. Change both places together.
            const int y = title->geometry().bottom() + 13;
            p.fillRect(QRect(1, y, width() - 2, 1), MailColors::line());
        }
    }
};

int currentPaletteIndex()
{
    const QList<const MailPalette*>& all = mailPalettes();
    // Palettes are matched by address, not by content. If the current one is not an entry of the
    // list, the first row is used.
    const qsizetype found = all.indexOf(&mailPalette().value());
    return found < 0 ? 0 : int(found);
}

}  // namespace

// ------------------------------------------------------------------ row

ThemeRow::ThemeRow(const MailPalette& palette, int index, QWidget* parent)
    : QWidget(parent), m_palette(&palette), m_index(index)
{
    setObjectName(QStringLiteral("theme-row-") + palette.id);
    setAccessibleName(palette.name);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(46);
    // Repaints the row when the pointer leaves, which matters because there is no leaveEvent here
    // to clear the hover fill.
    setAttribute(Qt::WA_Hover);
}

void ThemeRow::setHighlighted(bool on)
{
    if (m_highlighted == on)
        return;
    m_highlighted = on;
    update();
}

void ThemeRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    emit hovered(m_index);
    update();
}

void ThemeRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    // Accepted for every button, so that a press on a row does not travel up to the picker's own
    // press handler.
    event->accept();
}

void ThemeRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap needs a left press that began on this row and a release inside it; dragging off before
    // letting go cancels it. The signal comes last, after the row's state is reset, because it
    // closes the dialog.
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    event->accept();
    if (tap)
        emit chosen(m_index);
}

void ThemeRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    if (m_highlighted) {
        fill = MailColors::lavender();
        // The highlight wins over hover and press. The fainter fills below show when the arrow
        // keys have moved the highlight away from the row under the pointer.
        fill.setAlphaF(0.16);
    } else if (underMouse() || m_pressed) {
        fill = MailColors::text();
        fill.setAlphaF(m_pressed ? 0.08 : 0.04);
    }
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    const QRectF inner = QRectF(rect()).adjusted(12, 12, -12, -12);
    const QRgb swatches[] = {m_palette->background, m_palette->surface, m_palette->text, m_palette->lavender,
                             m_palette->peach};
    // Each swatch takes a 5 px gap and 22 px, 135 in all. In a row 444 wide the inner right edge
    // is 432, so x starts at 297, the first swatch at 302, and the last ends exactly at 432.
    const double swatchesWidth = 5 * (5 + 22);
    p.setFont(settingsFont(14.5, m_highlighted ? 600 : 500));
    p.setPen(MailColors::text());
    p.drawText(QRectF(inner.left(), inner.top(), inner.width() - swatchesWidth, inner.height()),
               Qt::AlignVCenter | Qt::AlignLeft, m_palette->name);
    double x = inner.right() - swatchesWidth;
    for (QRgb colour : swatches) {
        x += 5;
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(QColor::fromRgba(colour));
        // A 21 px box offset by half a pixel covers 22 px once its 1 px outline is added.
        p.drawRoundedRect(QRectF(x + 0.5, inner.center().y() - 11 + 0.5, 21, 21), 6, 6);
        x += 22;
    }
}

// ------------------------------------------------------------------ dialog

ThemePicker::ThemePicker(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("theme-picker"));
    setFocusPolicy(Qt::StrongFocus);
    m_card = new ThemeCard(this);
    m_card->setObjectName(QStringLiteral("theme-card"));
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(0);
    auto* title = new PaintedText(16, 600, &MailColors::text, m_card);
    title->setObjectName(QStringLiteral("theme-title"));
    title->setText(QStringLiteral("Theme"));
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 0, 20, 0);
    titleRow->addWidget(title);
    column->addLayout(titleRow);
    column->addSpacing(12 + 1);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(0);
    const QList<const MailPalette*>& all = mailPalettes();
    for (qsizetype i = 0; i < all.size(); ++i) {
        auto* row = new ThemeRow(*all.at(i), int(i), m_card);
        connect(row, &ThemeRow::hovered, this, &ThemePicker::highlight);
        connect(row, &ThemeRow::chosen, this, [this](int index) { choose(index); });
        rows->addWidget(row);
        m_rows.append(row);
    }
    column->addLayout(rows);
    // Set directly and not through highlight(), so that opening the dialog never applies a
    // palette, even when the index fell back to 0.
    m_highlighted = currentPaletteIndex();
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setHighlighted(i == m_highlighted);
    // Highlight and border colours follow the palette being previewed.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        m_card->update();
        for (ThemeRow* row : std::as_const(m_rows))
            row->update();
    });
}

void ThemePicker::highlight(int index)
{
    // Clamping stops the arrow keys at the ends: with six rows, Down on row 5 asks for 6 and gets
    // 5. There must be at least one row.
    index = std::clamp(index, 0, int(m_rows.size()) - 1);
    const MailPalette& palette = m_rows.at(index)->palette();
    // Both the row and the palette in force must match before the call is skipped; if the palette
    // was changed elsewhere, hovering the same row applies it again.
    if (index == m_highlighted && &mailPalette().value() == &palette)
        return;
    m_highlighted = index;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setHighlighted(i == m_highlighted);
    applyPalette(palette);
}

void ThemePicker::choose(std::optional<int> index)
{
    // Only hands the index over as the route's result; applying and storing happen in
    // showThemePicker once the route has closed.
    Navigator::closeRouteOf(this, QVariant(index.value_or(m_highlighted)));
}

void ThemePicker::keyPressEvent(QKeyEvent* event)
{
    // Keypad Enter carries the keypad modifier, as do the arrow keys on macOS, so it is masked out
    // before testing for a plain key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Down:
            highlight(m_highlighted + 1);
            return;
        case Qt::Key_Up:
            highlight(m_highlighted - 1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose();
            return;
        default:
            break;
        }
    }
    // Escape and the rest go to the overlay.
    QWidget::keyPressEvent(event);
}

void ThemePicker::mousePressEvent(QMouseEvent* event)
{
    // Beside the card is the barrier.
    event->accept();
    // The picker fills the overlay, so it has to tell a click on the barrier from one on the card
    // itself. Closing without a value means dismissal.
    if (event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint()))
        Navigator::closeRouteOf(this, std::nullopt);
}

void ThemePicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void ThemePicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeCard();
    setFocus(Qt::OtherFocusReason);
}

void ThemePicker::placeCard()
{
    const QRect avail = rect().marginsRemoved(QMargins(32, 32, 32, 32));
    const int w = std::max(0, std::min(kCardWidth, avail.width()));
    const int h = std::min(m_card->sizeHint().height(), avail.height());
    const int x = avail.left() + (avail.width() - w) / 2;
    // An alignment of -1 would be the top and 0 the middle; -0.52 puts 24% of the free height
    // above the card. In an 800 px high window avail is 736 high, so a card of 400 leaves 336 free
    // and y is 32 + 81 = 113.
    const int y = avail.top() + int(std::lround((avail.height() - h) * (1 + kVerticalAlignment) / 2));
    m_card->setGeometry(x, y, w, h);
}

QCoro::Task<> showThemePicker(QWidget* context)
{
    Navigator* navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // Must be read before the picker exists, since hovering replaces the current palette. The
    // barrier colour also comes from it and stays the same during previews.
    const MailPalette* previous = &mailPalette().value();
    QColor barrier = QColor::fromRgba(previous->scrim);
    barrier.setAlphaF(0.48);
    auto* picker = new ThemePicker;
    auto* overlay = new ModalOverlay(picker, barrier, Qt::AlignCenter, QMargins());
    NavigatorRoute* route = navigator->pushOverlay(overlay);
    // Takes the focus again once control is back in the event loop, after the push has finished.
    // With picker as the context, the call is dropped if the picker is gone by then.
    QTimer::singleShot(0, picker, [picker] { picker->setFocus(Qt::OtherFocusReason); });
    auto result = route->result();
    const std::optional<QVariant> value = co_await result;
    const QList<const MailPalette*>& all = mailPalettes();
    // A dismissal has no value; an index outside the list is treated the same way, and both undo
    // the preview.
    if (!value || value->toInt() < 0 || value->toInt() >= all.size()) {
        applyPalette(*previous);
        co_return;
    }
    const MailPalette* chosen = all.at(value->toInt());
    // Needed even after a preview, because choose() accepts an index that was never highlighted
    // and so never applied.
    applyPalette(*chosen);
    auto save = storePaletteChoice(chosen->id);
    co_await save;
}
