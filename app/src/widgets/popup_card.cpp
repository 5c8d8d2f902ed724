#include "popup_card.h"

#include "platform/form_factor.h"
#include "theme/mail_colors.h"

#include <QPainter>
#include <QVBoxLayout>

PopupCard::PopupCard(QWidget* child, double radius, std::optional<Qt::Alignment> alignment,
                     std::optional<QMargins> insets, QWidget* parent)
    : QWidget(parent), m_child(child), m_radius(radius), m_alignment(alignment), m_insets(insets)
{
    auto* layout = new QVBoxLayout(this);
    // The border is drawn under the child: keep it clear of the line. A phone
    // shows the bare child in a bottom sheet.
    m_frame = !isPhoneForm();
    layout->setContentsMargins(m_frame ? QMargins(1, 1, 1, 1) : QMargins());
    layout->setSpacing(0);
    layout->addWidget(child);
}

void PopupCard::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void PopupCard::paintEvent(QPaintEvent*)
{
    if (!m_frame)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), m_borderWidth));
    p.setBrush(MailColors::surface());
    const double half = m_borderWidth / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius, m_radius);
}
