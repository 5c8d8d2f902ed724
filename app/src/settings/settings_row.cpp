/*
 * Lays out a row of leading part, texts and trailing part, and makes it work like a button when it
 * has a callback. The mouse and focus handlers record state and ask for a repaint, and paintEvent
 * turns that state into a tint. Without a callback the row takes no focus, shows no tint and
 * leaves presses and keys to QWidget.
 */
#include "settings/settings_row.h"

#include "settings/settings_card.h"
#include "theme/mail_colors.h"
#include "widgets/painted_text.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

SettingsRow::SettingsRow(SettingsRowFields fields, QWidget* parent) : QWidget(parent), m_onTap(std::move(fields.onTap))
{
    setAccessibleName(fields.title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(0);
    // A leading widget wins over an icon. With neither, the texts start right at the 16 px margin.
    if (fields.leading) {
        m_leading = fields.leading;
        m_leading->setParent(this);
        row->addWidget(m_leading, 0, Qt::AlignVCenter);
        row->addSpacing(14);
    } else if (fields.icon) {
        auto* slot = new QWidget(this);
        // The slot is wider than the 24 px icon and centres it. Titles beside an icon thus start
        // at 16 + 28 + 14 = 58.
        slot->setFixedWidth(28);
        auto* slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new PaintedIcon(fields.icon, 24, MailColors::textMuted(), slot);
        slotLayout->addWidget(icon, 0, Qt::AlignCenter);
        m_leading = slot;
        row->addWidget(slot, 0, Qt::AlignVCenter);
        row->addSpacing(14);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 0, 0, 0);
    // Title and subtitle take more lines on a narrow phone rather than being cut.
    m_title = new PaintedText(16, 500, &MailColors::text, this);
    m_title->setText(fields.title);
    m_title->setMaxLines(0);
    texts->addWidget(m_title);
    if (fields.subtitle) {
        m_subtitle = new PaintedText(13, 400, &MailColors::textMuted, this);
        m_subtitle->setText(*fields.subtitle);
        m_subtitle->setMaxLines(0);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    if (fields.trailing) {
        row->addSpacing(10);
        m_trailing = fields.trailing;
        m_trailing->setParent(this);
        row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    }
    // Tests the member because fields.onTap was already moved into it.
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab and run by Enter or Space: the sheet works from the keyboard.
        setFocusPolicy(Qt::StrongFocus);
    }
}

// At least 44 px high, and never squeezed below what its title and subtitle
// need (a fixed minimum height would let a short sheet cut them).
QSize SettingsRow::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(0, kMinHeight));
}

QSize SettingsRow::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(0, kMinHeight));
}

int SettingsRow::heightForWidth(int width) const
{
    // QWidget gives -1 when the layout has no height for a width; the maximum turns that into
    // kMinHeight.
    return std::max(QWidget::heightForWidth(width), kMinHeight);
}

void SettingsRow::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Enter on the number pad carries the keypad modifier, so that one is ignored. Ctrl+Enter is
    // not plain and goes on to QWidget, and a key held down runs the callback once.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (m_onTap && plain && !event->isAutoRepeat()
        && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        // A local copy, because the callback can destroy this row and m_onTap with it while it is
        // running. Nothing may touch the row after the call.
        const auto onTap = m_onTap;
        onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SettingsRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SettingsRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void SettingsRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    m_pressed = false;
    update();
}

void SettingsRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_onTap) {
        m_pressed = true;
        update();
        // Accepting the press makes Qt send the release here even if the pointer has left the row,
        // which is why the release checks the position.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SettingsRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before m_pressed is cleared. The state is reset and the repaint requested ahead of the
    // callback, since the row may be gone afterwards.
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    if (tap && m_onTap) {
        event->accept();
        // The callback may rebuild the page that holds this row.
        const auto onTap = m_onTap;
        onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SettingsRow::paintEvent(QPaintEvent*)
{
    // The keyboard's place shows as the pointer's does.
    if (!m_onTap || (!m_hovered && !m_pressed && !hasFocus()))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Feedback stays inside the card's rounded corners.
    if (auto* card = qobject_cast<SettingsCard*>(parentWidget())) {
        QPainterPath clip;
        // Shifts the card's outline into row coordinates: for a row at (0, 61) it moves up by 61.
        // This trims the tint where a row meets a rounded corner and leaves it whole elsewhere.
        clip.addRoundedRect(QRectF(card->rect()).translated(-QPointF(pos())), SettingsCard::kRadius,
                            SettingsCard::kRadius);
        p.setClipPath(clip);
    }
    QColor feedback = MailColors::text();
    feedback.setAlphaF(m_pressed ? 0.1 : 0.05);
    p.fillRect(rect(), feedback);
}
