/*
 * Lays out one open message from top to bottom: header, details slot, receipt opens, invitation or
 * fact bar, body, attachments. The ReaderMessage constructor does this once, with separate
 * branches for phone and desktop sizes, and takes the fact bar, rich body and strip from the
 * factories in ReaderCardParts, each of which may be absent or return none. After that only the
 * details panel comes and goes: a click on the header reaches eventFilter, which calls
 * setDetailsShown. The local widgets NameLine, BodyCard and ExpandSign do the placing and painting
 * that plain layouts do not.
 */
#include "reader_message.h"

#include "linked_text.h"
#include "message_details.h"
#include "reader_parts.h"
#include "receipt_opens.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/account_badged.h"
#include "widgets/brand_verified_check.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_text.h"
#include "widgets/sender_avatar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Blank space under the message, kept as the bottom margin of its own column so that the messages'
// container need not add it.
constexpr int kBelow = 26;
constexpr int kPhoneBelow = 28;
// The widest an invitation panel gets on the desktop; on a phone it takes the full column.
constexpr int kInviteWidth = 520;

// The sender's name, tick and address on one line: of the width beside the
// tick and its gap, the name may take a third and the address two thirds.
class NameLine : public QWidget
{
public:
    NameLine(PaintedText* name, BrandVerifiedCheck* tick, PaintedText* address, QWidget* parent)
        : QWidget(parent), m_name(name), m_tick(tick), m_address(address)
    {
        // The three arrive without a parent from buildDesktopHeader, so this line is what gives
        // them an owner and makes them show inside the row.
        for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(tick), static_cast<QWidget*>(address)})
            w->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // The width at which nothing is cut. The minimum width is 0 instead, so a narrow window
        // can squeeze the row and resizeEvent shares out what is left.
        const int w = m_name->sizeHint().width() + m_tick->sizeHint().width() + kGap + m_address->sizeHint().width();
        return {w, height(true)};
    }
    QSize minimumSizeHint() const override { return {0, height(true)}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int h = height(true);
        const int tick = m_tick->sizeHint().width();
        // With 330 px and a tick 20 px wide, 300 px are free: the name gets at most 100 and the
        // address at most 200. The clamp to 0 keeps widths from going negative in a very narrow
        // row.
        const int free = std::max(0, width() - tick - kGap);
        const int nameWidth = std::min(m_name->sizeHint().width(), free / 3);
        // Subtracting the name's third, rather than taking two thirds, hands the rounding rest to
        // the address: 100 free pixels split into 33 and 67.
        const int addressWidth = std::min(m_address->sizeHint().width(), free - free / 3);
        const auto centred = [h](QWidget* w, int x, int width) {
            const int wh = w->sizeHint().height();
            w->setGeometry(x, (h - wh) / 2, width, wh);
        };
        centred(m_name, 0, nameWidth);
        // The tick starts where the name really ends, so a short name does not leave a hole before
        // it.
        centred(m_tick, nameWidth, tick);
        centred(m_address, nameWidth + tick + kGap, addressWidth);
    }

private:
    static constexpr int kGap = 10;

    // The tallest child sets the row's height, and resizeEvent centres the others in it. Within
    // this class the name hides QWidget::height(), so a plain height() call does not compile here.
    int height(bool) const
    {
        return std::max({m_name->sizeHint().height(), m_tick->sizeHint().height(), m_address->sizeHint().height()});
    }

    PaintedText* m_name;
    BrandVerifiedCheck* m_tick;
    PaintedText* m_address;
};

// The white card the body sits on, in every palette.
class BodyCard : public QWidget
{
public:
    BodyCard(int margin, double radius, QWidget* parent) : QWidget(parent), m_radius(radius)
    {
        // The constructor of ReaderMessage adds the body through layout(), so the layout has to
        // exist from the start.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::readerCard());
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_radius;
};

// The phone header's sign that the details open (more) or are open (less).
class ExpandSign : public QWidget
{
public:
    explicit ExpandSign(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(24, 24);
        // The sign lets the mouse through to the header beneath, whose event filter turns the
        // click into a toggle.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setExpanded(bool expanded)
    {
        m_expanded = expanded;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        (m_expanded ? glyphs::expandLess : glyphs::expandMore)(p, 24, MailColors::textMuted());
    }

private:
    bool m_expanded = false;
};

}  // namespace

ReaderMessage::ReaderMessage(MailMessagePtr message, ReaderCardParts parts, ReadReceipts* receipts,
                             std::optional<MailAccount> badgeAccount, QWidget* invitePanel, QWidget* parent,
                             const Clock& clock, bool phone)
    : QWidget(parent), m_message(std::move(message)), m_phone(phone)
{
    // On a phone the header's name wraps: the card is as high as its width makes it.
    setSizePolicy(QSizePolicy::Preferred, phone ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    // The parameter was moved into m_message, so everything from here on reads the member, which
    // must not be null.
    const QString name = reader::senderName(*m_message);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, phone ? kPhoneBelow : kBelow);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setCursor(Qt::PointingHandCursor);
    // The header is a plain QWidget without a click signal, so its mouse events are watched from
    // here.
    m_header->installEventFilter(this);
    if (phone)
        buildPhoneHeader(name, std::move(badgeAccount), clock);
    else
        buildDesktopHeader(name, std::move(badgeAccount), clock);
    column->addWidget(m_header);

    // Details, filled while shown.
    m_detailsSlot = new QWidget(this);
    // The 12 px gap belongs to the slot, not to the column, so it disappears together with the
    // hidden slot. setDetailsShown relies on this layout being in place.
    auto* detailsLayout = new QVBoxLayout(m_detailsSlot);
    detailsLayout->setContentsMargins(0, 12, 0, 0);
    m_detailsSlot->hide();
    column->addWidget(m_detailsSlot);

    // Opens of the user's own mail sent with a receipt.
    if (receipts && m_message->receiptId && m_message->isMine) {
        m_receipts =
            new ReceiptOpens(receipts, *m_message->receiptId, m_message->allRecipients(), this, clock, phone);
        column->addWidget(m_receipts);
    }

    // An invitation takes the place of the fact bar: the message is searched for a fact only when
    // no panel was given.
    if (invitePanel) {
        column->addSpacing(phone ? 20 : 18);
        m_invite = invitePanel;
        invitePanel->setParent(this);
        if (phone) {
            column->addWidget(invitePanel);
        } else {
            // Left alignment keeps the panel at its own width up to the cap; in an 800 px column
            // it ends at 520 px or earlier instead of being stretched.
            invitePanel->setMaximumWidth(kInviteWidth);
            column->addWidget(invitePanel, 0, Qt::AlignLeft);
        }
    } else if (parts.factBar) {
        if (const std::optional<MailFact> fact = mailFactOf(m_message)) {
            m_factBar = parts.factBar(*fact, this);
            if (m_factBar)
                column->addWidget(m_factBar);
        }
    }

    // Body on the white card; on a phone only an HTML body has the card,
    // the plain text sits on the page.
    const bool html = m_message->hasHtmlBody();
    if (phone) {
        column->addSpacing(20);
        if (html && parts.richBody) {
            // The card comes before the body because the factory needs it as the parent.
            m_card = new BodyCard(0, 18, this);
            m_body = parts.richBody(m_message, m_card);
            if (m_body) {
                m_card->layout()->addWidget(m_body);
                column->addWidget(m_card);
            } else {
                // The factory gave no body, so the empty card goes before it ever enters the
                // column. Clearing the pointer makes bodyCard() report none, and the plain text
                // below takes over.
                delete m_card;
                m_card = nullptr;
            }
        }
        if (!m_body) {
            // This text lies on the page and so takes the page's text colour; the desktop one lies
            // on the card and takes the card's.
            m_body = new LinkedText(m_message->body(), 17, 1.6, &MailColors::text, this);
            column->addWidget(m_body);
        }
    } else {
        column->addSpacing(18);
        m_card = new BodyCard(20, 12, this);
        if (html && parts.richBody)
            m_body = parts.richBody(m_message, m_card);
        // Reached for a plain message, for a missing factory and for a factory that returned none,
        // so the desktop card is never left empty.
        if (!m_body)
            m_body = new LinkedText(m_message->body(), 15, 1.45, &MailColors::readerCardText, m_card);
        m_card->layout()->addWidget(m_body);
        column->addWidget(m_card);
    }

    // The other attachments, worked out on every build.
    QList<MailAttachment> others;
    // Inline attachments are left out, so a message that has nothing but inline ones gets no
    // strip.
    for (const MailAttachment& a : m_message->attachments) {
        if (!a.isInline())
            others.append(a);
    }
    if (!others.isEmpty() && parts.attachmentStrip) {
        m_strip = parts.attachmentStrip(others, this);
        if (m_strip) {
            // Added only once the strip exists; otherwise a message without one would end in a
            // stray gap.
            column->addSpacing(14);
            column->addWidget(m_strip);
        }
    }
    // The local widgets read their colours while painting and the texts are given colour
    // functions, so a repaint is requested rather than a rebuild. The overload without arguments
    // has to be named because update() has several.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

// The header's row with the sender's 46 px avatar (badged with the account) and the gap after it.
QHBoxLayout* ReaderMessage::avatarRow(const QString& name, const std::optional<MailAccount>& badgeAccount)
{
    // The layout is installed on m_header, so the header must exist by now and this may run once
    // per header, since a widget holds a single layout.
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    std::optional<BadgeAccount> badge;
    if (badgeAccount)
        badge = BadgeAccount::from(*badgeAccount);
    auto* avatar = new SenderAvatar(name, m_message->senderEmail, m_message->dmarcPass, 46);
    headerRow->addWidget(new AccountBadged(badge, 46, avatar, m_header), 0, Qt::AlignTop);
    headerRow->addSpacing(14);
    return headerRow;
}

void ReaderMessage::buildDesktopHeader(const QString& name, std::optional<MailAccount> badgeAccount,
                                       const Clock& clock)
{
    QHBoxLayout* headerRow = avatarRow(name, badgeAccount);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 2, 0, 0);
    lines->setSpacing(5);
    // Name, address and tick are made without a parent here; NameLine adopts them.
    m_name = new PaintedText(16, 600, &MailColors::text);
    m_name->setText(name);
    m_address = new PaintedText(14, 400, &MailColors::textMuted);
    m_address->setText(m_message->senderEmail);
    auto* tick = new BrandVerifiedCheck(m_message->senderEmail, m_message->dmarcPass, 16);
    lines->addWidget(new NameLine(m_name, tick, m_address, m_header));
    m_to = new PaintedText(13.5, 400, &MailColors::textMuted, m_header);
    m_to->setText(QStringLiteral("to ") + m_message->recipients);
    lines->addWidget(m_to);
    // The stretch gives the lines all spare width, which pushes the time to the right edge.
    headerRow->addLayout(lines, 1);
    headerRow->addSpacing(12);
    m_time = new PaintedText(13.5, 400, &MailColors::textMuted, m_header);
    m_time->setText(m_message->timeLabel(clock));
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* timeBox = new QVBoxLayout;
    timeBox->setContentsMargins(0, 3, 0, 0);
    timeBox->addWidget(m_time);
    // Takes up the height below the time, so it stays level with the name instead of being
    // centred.
    timeBox->addStretch(1);
    headerRow->addLayout(timeBox);
}

void ReaderMessage::buildPhoneHeader(const QString& name, std::optional<MailAccount> badgeAccount,
                                     const Clock& clock)
{
    QHBoxLayout* headerRow = avatarRow(name, badgeAccount);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    // Name and tick, then the time and the details sign at the right end.
    auto* first = new QHBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(0);
    m_name = new PaintedText(19, 600, &MailColors::text, m_header);
    m_name->setText(name);
    // A long name takes more lines rather than being cut on a narrow phone.
    m_name->setMaxLines(0);
    first->addWidget(m_name, 0, Qt::AlignVCenter);
    auto* tick = new BrandVerifiedCheck(m_message->senderEmail, m_message->dmarcPass, 17, m_header);
    first->addWidget(tick, 0, Qt::AlignVCenter);
    first->addStretch(1);
    // The stretch before it can shrink to nothing beside a long name; these 8 px still keep the
    // tick and the time apart.
    first->addSpacing(8);
    m_time = new PaintedText(14, 400, &MailColors::textMuted, m_header);
    m_time->setText(reader::withoutToday(m_message->timeLabel(clock)));
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    first->addWidget(m_time, 0, Qt::AlignVCenter);
    m_expandSign = new ExpandSign(m_header);
    first->addWidget(m_expandSign, 0, Qt::AlignVCenter);
    lines->addLayout(first);
    m_to = new PaintedText(15, 400, &MailColors::textMuted, m_header);
    m_to->setText(QStringLiteral("to ") + m_message->recipients);
    lines->addWidget(m_to);
    headerRow->addLayout(lines, 1);
    // The address shows in the details panel on a phone.
    m_address = new PaintedText(14, 400, &MailColors::textMuted, m_header);
    // Filled in although hidden, so addressText() gives the same answer on both layouts.
    m_address->setText(m_message->senderEmail);
    m_address->hide();
}

void ReaderMessage::setDetailsShown(bool shown)
{
    // Without this check, showing twice would build a second panel and lose the pointer to the
    // first.
    if (shown == m_detailsShown)
        return;
    m_detailsShown = shown;
    // Set only by buildPhoneHeader, and always to an ExpandSign, which makes the cast valid. The
    // member is a plain QWidget because the class is local to this source.
    if (m_expandSign)
        static_cast<ExpandSign*>(m_expandSign)->setExpanded(shown);
    if (shown) {
        m_details = new MessageDetails(m_message, m_detailsSlot);
        m_detailsSlot->layout()->addWidget(m_details);
        m_detailsSlot->show();
    } else {
        m_detailsSlot->hide();
        // Deleted at once rather than later, so this must not be called from code running inside
        // the panel. Deletion also takes it out of the slot's layout; the next opening builds a
        // new one.
        delete m_details;
        m_details = nullptr;
    }
}

bool ReaderMessage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The position is relative to the header, so pressing on it and letting go elsewhere
        // changes nothing, nor does another mouse button.
        if (mouse->button() == Qt::LeftButton && m_header->rect().contains(mouse->position().toPoint())) {
            setDetailsShown(!m_detailsShown);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Both header builders create all four texts, so this and the three readers below need no null
// check.
QString ReaderMessage::nameText() const
{
    return m_name->text();
}

QString ReaderMessage::addressText() const
{
    return m_address->text();
}

QString ReaderMessage::recipientsText() const
{
    return m_to->text();
}

QString ReaderMessage::timeText() const
{
    return m_time->text();
}
