/*
 * Shows a message's sender, recipients and date as selectable labels on a rounded panel. The
 * constructor first collects m_rows and m_clockLine, then builds a pair of labels from each row,
 * so the accessors and the widgets agree. The message itself is not kept, so changed data needs a
 * new widget. Colours are applied once the labels exist and again whenever the palette changes.
 */
#include "message_details.h"

#include "reader_texts.h"

#include "calendar/calendar_format.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Starts from the label's own palette so that its other roles are kept.
void colour(QLabel* label, const QColor& c)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    label->setPalette(pal);
}

}  // namespace

// The name is left out for the user's own messages, when it is empty, and when it equals the
// address, which would otherwise appear twice.
QString MessageDetails::fromText(const MailMessage& message)
{
    if (!message.isMine && !message.sender.isEmpty() && message.sender != message.senderEmail)
        return message.sender + QStringLiteral(" <") + message.senderEmail + u'>';
    return message.senderEmail;
}

// The message must not be null; it is dereferenced at once.
MessageDetails::MessageDetails(MailMessagePtr message, QWidget* parent) : QWidget(parent)
{
    m_rows.append({QStringLiteral("From"), fromText(*message)});
    m_rows.append({QStringLiteral("To"), message->to.isEmpty() ? message->recipients : message->to});
    if (!message->cc.isEmpty())
        m_rows.append({QStringLiteral("Cc"), message->cc});
    if (message->sentAt) {
        m_rows.append({QStringLiteral("Date"), sentDate(*message->sentAt)});
        m_clockLine = clockLabel(message->sentAt->toLocal());
        // The zone is looked up for the send time, not for now, as its abbreviation may change
        // between summer and winter. If there is none, the line holds the clock alone.
        const QString zone = zoneAbbreviation(localZoneName(*message->sentAt));
        if (!zone.isEmpty())
            m_clockLine += QStringLiteral(" · ") + zone;
    } else {
        m_rows.append({QStringLiteral("Date"), message->storedTimeLabel()});
    }

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QFont font = avatar::fontAt(QGuiApplication::font(), 13, 400);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 10, 14, 10);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnMinimumWidth(0, 52);
    grid->setColumnStretch(1, 1);
    int line = 0;
    for (const auto& [label, value] : m_rows) {
        auto* l = new QLabel(label, this);
        l->setFont(font);
        l->setFixedWidth(52);
        l->setContentsMargins(0, 3, 0, 3);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* v = new QLabel(value, this);
        // The From value may hold an address in angle brackets, which automatic format detection
        // could take for markup.
        v->setTextFormat(Qt::PlainText);
        v->setFont(font);
        v->setWordWrap(true);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->setContentsMargins(0, 3, 0, 3);
        v->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Overrides the label's own minimum width, so a long unbroken address cannot keep the
        // panel from shrinking.
        v->setMinimumWidth(1);
        grid->addWidget(l, line, 0, Qt::AlignTop);
        m_labels.append(l);
        // The date shares its grid cell with the clock line. The 3-pixel bottom margin moves from
        // the value to the stack, so it falls below the clock and not between the two.
        if (label == u"Date" && !m_clockLine.isEmpty()) {
            auto* cell = new QWidget(this);
            auto* stack = new QVBoxLayout(cell);
            stack->setContentsMargins(0, 0, 0, 3);
            stack->setSpacing(2);
            v->setContentsMargins(0, 3, 0, 0);
            stack->addWidget(v);
            m_clock = new QLabel(m_clockLine, cell);
            m_clock->setTextFormat(Qt::PlainText);
            m_clock->setFont(avatar::fontAt(QGuiApplication::font(), 12, 400));
            m_clock->setTextInteractionFlags(Qt::TextSelectableByMouse);
            stack->addWidget(m_clock);
            grid->addWidget(cell, line, 1);
        } else {
            grid->addWidget(v, line, 1);
        }
        m_values.append(v);
        ++line;
    }
    // Must follow the loop, since it colours the labels collected there.
    applyColors();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &MessageDetails::applyColors);
}

void MessageDetails::applyColors()
{
    for (QLabel* l : m_labels)
        colour(l, MailColors::textMuted());
    for (QLabel* v : m_values)
        colour(v, MailColors::text());
    // Null when the message has no send time.
    if (m_clock)
        colour(m_clock, MailColors::textMuted());
    update();
}

void MessageDetails::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::surfaceSoft());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}
