#pragma once

#include "fake_gmail.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <map>

// Realistic mail for the fake Gmail mailbox, built as RFC 822 text the way
// common senders write it: multipart/alternative, related parts with cid
// images, a calendar invitation, attachments, a thread ending in one of our
// reminder self-mails, quoted replies, a newsletter with list headers, and
// bodies in windows-1252 and ISO-2022-JP.
class FakeGmailSamples
{
public:
    // The authserv-id Gmail stamps on Authentication-Results.
    static constexpr const char* kGmailAuthserv = "mx.google.com";
    // The receipt id carried by our own sent sample.
    static constexpr const char* kReceiptId = "0123456789abcdef0123456789abcdef";

    FakeGmailSamples(FakeGmail& gmail, QString account, QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC));

    // Each adds one thread to the account's mailbox and returns its id.
    QString alternative();   // plain and HTML, DMARC pass under p=reject
    QString related();       // HTML with a cid image, an unreferenced inline image and a located image
    QString invitation();    // text/calendar REQUEST inside the alternative, .ics attachment
    QString attachments();   // a PDF and a photo
    QString reminder();      // someone writes, we answer (with receipt pixel), our reminder self-mail last
    QString quotedReply();   // a reply quoting the first message, with a signature
    QString newsletter();    // promotions and updates, one-click unsubscribe signed by DKIM
    QString windows1252();   // quoted-printable windows-1252 text
    QString iso2022jp();     // 7-bit ISO-2022-JP text
    QString subdomainPolicy();  // DMARC pass with p=reject but sp=none from a subdomain

    // Every sample above, by name.
    std::map<QString, QString> addAll();
    // `count` threads cycling through the samples with larger bodies (long
    // newsletters, conversations of several messages quoting each other),
    // each one minute apart; ids in the order added.
    QStringList addRealistic(int count);
    // `count` one-message Inbox threads from `senders` bulk senders in turn
    // (even-numbered senders write through a mailing list with a web
    // unsubscribe link), each one minute newer than the last; ids in the
    // order added. Sender k writes from "sender<k>@bulk<k>.example".
    QStringList addBulkInbox(int count, int senders);
    // A big mailbox made fast for measurements: `count` Inbox messages in
    // threads of 1 to 5 (our replies among them, labelled SENT), about a
    // quarter HTML with remote images (subjects "Photo report ...", from people), plus
    // `folderSize` messages in each of the user labels "Projects",
    // "Receipts" and "Travel". The same seed makes the same mailbox; the
    // newest message is from the base time. Returns the number of threads.
    int addGenerated(int count, quint32 seed, int folderSize = 500);

    // MIME building blocks.
    static QByteArray leaf(const QByteArray& contentType, const QByteArray& content, const QByteArray& encoding = "7bit",
                           const QList<QByteArray>& extraHeaders = {});
    static QByteArray multipart(const QByteArray& subtype, const QByteArray& boundary, const QList<QByteArray>& parts,
                                const QList<QByteArray>& extraHeaders = {});
    static QByteArray base64Lines(const QByteArray& data);

private:
    QByteArray headersFor(const QString& from, const QString& to, const QString& subject, int minutes,
                          const QList<QByteArray>& extra = {}) const;
    QString add(const QByteArray& rfc822, const QStringList& labels, const QString& threadId = QString());

    FakeGmail& m_gmail;
    QString m_account;
    QDateTime m_base;
};
