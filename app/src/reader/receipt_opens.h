#pragma once

#include "platform/clock.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class ReadReceipts;

// Under the header of a message the user sent with a read receipt: how often
// and how recently it was opened, unfolding into the list of opens. Shows
// nothing while the service has no opens for the id.
class ReceiptOpens : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kListLimit = 20;

    // `recipients` are the message's address texts (To, Cc, then Bcc);
    // `phone` gives the phone reader's larger sizes.
    ReceiptOpens(ReadReceipts* receipts, QString receiptId, QStringList recipients, QWidget* parent = nullptr,
                 const Clock& clock = Clock::system(), bool phone = false);

    // New inputs: another service is listened to instead; another id folds
    // the panel and asks for its opens.
    void setInputs(ReadReceipts* receipts, QString receiptId, QStringList recipients);

    bool isExpanded() const { return m_expanded; }
    bool showsAllOpens() const { return m_allOpens; }
    // The chip that folds and unfolds the list; none without opens.
    QWidget* chip() const { return m_chip; }
    // The reader's own line in the unfolded list (one recipient only), else none.
    QWidget* readerLine() const { return m_readerLine; }
    // The summary ("Opened by Ann  ·  5m ago"), "Not opened yet", or empty.
    QString summaryText() const { return m_summary; }
    // The unfolded list, one text per line: the label, "  ·  " and the times.
    QStringList lineTexts() const { return m_lines; }

private:
    void listen(ReadReceipts* receipts);
    void askRefresh();
    void rebuild();

    QPointer<ReadReceipts> m_receipts;
    QString m_id;
    QStringList m_recipients;
    const Clock& m_clock;
    bool m_phone;
    bool m_expanded = false;
    bool m_allOpens = false;
    QWidget* m_content = nullptr;
    QWidget* m_chip = nullptr;
    QWidget* m_readerLine = nullptr;
    QString m_summary;
    QStringList m_lines;
};
