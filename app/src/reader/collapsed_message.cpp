#include "collapsed_message.h"

#include "reader_parts.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/brand_verified_check.h"
#include "widgets/painted_text.h"
#include "widgets/sender_avatar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kBelow = 14;

}  // namespace

CollapsedMessage::CollapsedMessage(MailMessagePtr message, std::function<void()> expand, QWidget* parent,
                                   const Clock& clock)
    : QWidget(parent), m_message(std::move(message)), m_expand(std::move(expand))
{
    const QString name = reader::senderName(*m_message);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, kBelow);
    outer->setSpacing(0);
    m_row = new QWidget(this);
    outer->addWidget(m_row);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new SenderAvatar(name, m_message->senderEmail, m_message->dmarcPass, 40, m_row), 0,
                   Qt::AlignVCenter);
    row->addSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(0);
    m_name = new PaintedText(15, 600, &MailColors::text, m_row);
    m_name->setText(name);
    m_name->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    first->addWidget(m_name, 0, Qt::AlignVCenter);
    first->addWidget(new BrandVerifiedCheck(m_message->senderEmail, m_message->dmarcPass, 14, m_row), 0,
                     Qt::AlignVCenter);
    first->addSpacing(10);
    m_time = new PaintedText(13, 400, &MailColors::textMuted, m_row);
    m_time->setText(reader::withoutToday(m_message->timeLabel(clock)));
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    first->addWidget(m_time, 0, Qt::AlignVCenter);
    first->addStretch(1);
    column->addLayout(first);
    m_preview = new PaintedText(13.5, 400, &MailColors::textMuted, m_row);
    m_preview->setText(reader::previewText(m_message->body));
    column->addWidget(m_preview);
    row->addLayout(column, 1);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

QString CollapsedMessage::nameText() const
{
    return m_name->text();
}

QString CollapsedMessage::timeText() const
{
    return m_time->text();
}

QString CollapsedMessage::previewText() const
{
    return m_preview->text();
}

void CollapsedMessage::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void CollapsedMessage::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void CollapsedMessage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_row->geometry().contains(event->position().toPoint()) && m_expand)
        m_expand();
}

void CollapsedMessage::paintEvent(QPaintEvent*)
{
    if (!m_hovered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor overlay = MailColors::text();
    overlay.setAlphaF(0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(overlay);
    p.drawRoundedRect(QRectF(m_row->geometry()), 10, 10);
}
