#pragma once

#include "reader_card_parts.h"

#include "models/mail_models.h"
#include "platform/clock.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class MessageDetails;
class PaintedText;
class ReadReceipts;
class ReceiptOpens;

// One expanded message of a conversation: a header (picture, sender, address,
// recipients, time) that shows or hides the details panel when clicked, the
// read-receipt opens of the user's own mail, the invitation panel or the fact
// bar, the body on a white card and the attachment strip.
class ReaderMessage : public QWidget
{
    Q_OBJECT

public:
    // `receipts` may be none; `badgeAccount` is given only while the unified
    // inbox is shown; the card takes `invitePanel` (may be none) as its child.
    // `phone` lays the card out for the phone reader.
    ReaderMessage(MailMessagePtr message, ReaderCardParts parts, ReadReceipts* receipts,
                  std::optional<MailAccount> badgeAccount, QWidget* invitePanel, QWidget* parent = nullptr,
                  const Clock& clock = Clock::system(), bool phone = false);

    const MailMessagePtr& message() const { return m_message; }
    bool isPhone() const { return m_phone; }
    bool detailsShown() const { return m_detailsShown; }
    void setDetailsShown(bool shown);

    QWidget* header() const { return m_header; }
    // Present only while shown.
    MessageDetails* details() const { return m_details; }
    // None unless the message is the user's own with a receipt id and a service was given.
    ReceiptOpens* receiptOpens() const { return m_receipts; }
    // The white card and what it holds (the rich body or the linked text);
    // a phone card of a plain body has no white card.
    QWidget* bodyCard() const { return m_card; }
    QWidget* body() const { return m_body; }
    QWidget* factBar() const { return m_factBar; }
    QWidget* attachmentStrip() const { return m_strip; }
    QWidget* invitePanel() const { return m_invite; }
    QString nameText() const;
    QString addressText() const;
    QString recipientsText() const;
    QString timeText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHBoxLayout* avatarRow(const QString& name, const std::optional<MailAccount>& badgeAccount);
    void buildDesktopHeader(const QString& name, std::optional<MailAccount> badgeAccount, const Clock& clock);
    void buildPhoneHeader(const QString& name, std::optional<MailAccount> badgeAccount, const Clock& clock);

    MailMessagePtr m_message;
    bool m_phone = false;
    bool m_detailsShown = false;
    QWidget* m_expandSign = nullptr;
    QWidget* m_header = nullptr;
    PaintedText* m_name = nullptr;
    PaintedText* m_address = nullptr;
    PaintedText* m_to = nullptr;
    PaintedText* m_time = nullptr;
    MessageDetails* m_details = nullptr;
    QWidget* m_detailsSlot = nullptr;
    ReceiptOpens* m_receipts = nullptr;
    QWidget* m_invite = nullptr;
    QWidget* m_factBar = nullptr;
    QWidget* m_card = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_strip = nullptr;
};
