/*
 * Reads mail accounts, threads, messages and their parts from JSON, writes them back, and makes
 * the texts shown beside them, such as time labels and split recipient lists. An object is read
 * from the outside in: the account reader calls the thread reader, which calls the message reader
 * and then the attachment and invite readers. The templates among them take fields from either
 * Qt's or RapidJSON's parsed form, so both parsers give the same objects. Writing follows the same
 * path with one "now" handed down, so the labels in one output agree with each other. During an
 * account read the readers also share a thread-local pool of repeated texts.
 */
#include "models/mail_models.h"

#include "models/record_json.h"
#include "models/record_json_rapid.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <cstring>

using namespace recordjson;

namespace {

// Dates further than this from the epoch cannot be represented.
constexpr qint64 maxMillisFromEpoch = 8'640'000'000'000'000;

// Keeps the low 32 bits, so a colour stored as a signed number reads the same as its unsigned
// form: -1 and 4294967295 both give 0xFFFFFFFF.
QRgb argb(qint64 v) { return QRgb(quint32(v & 0xFFFFFFFF)); }

// Relies on fail not returning, since the value is dereferenced right after it. The same holds for
// the other readers here that call fail.
qint64 requiredInteger(const QJsonObject& o, QStringView key)
{
    const auto n = wholeNumber(o.value(key));
    if (!n)
        fail(key, u"an integer");
    return *n;
}

// An unset value still gets its key, with null. Other fields, such as photoUrl or receiptId, are
// left out altogether when unset, so the choice of writer decides the shape of the output.
void writeOptional(JsonWriter& out, QStringView key, const std::optional<QString>& v)
{
    out.key(key);
    if (v)
        out.value(*v);
    else
        out.null();
}

// While an account is read, the short texts that repeat from message to
// message (names, addresses, recipient lines, time labels) are kept once: on a
// big mailbox their copies add up to megabytes.
thread_local QSet<QString>* readPool = nullptr;

// Gives back the equal text seen earlier in the same read. QString shares its data between copies,
// so equal texts then use one buffer. Without an active pool, as when a single thread is read on
// its own, the text passes straight through.
QString pooled(QString text)
{
    if (!readPool || text.isEmpty() || text.size() > 160)
        return text;
    // The pool's own copy must be returned here: the argument is equal but has a separate buffer,
    // which is freed once the caller drops it.
    const auto it = readPool->constFind(text);
    if (it != readPool->cend())
        return *it;
    readPool->insert(text);
    return text;
}

// Sets the pool for the current thread for as long as the object lives. It must be a local
// variable, so that scopes end in the reverse order of their start and on the thread that started
// them.
class ReadPoolScope
{
public:
    ReadPoolScope() : m_outer(readPool)
    {
        // An inner scope goes on using the outer pool, and its own m_pool stays empty.
        if (!readPool)
            readPool = &m_pool;
    }
    // Runs before m_pool is destroyed, so readPool never points at a dead set, even when a read is
    // left by an exception.
    ~ReadPoolScope() { readPool = m_outer; }
    // A copy would restore readPool a second time, possibly to a pool that is already gone.
    ReadPoolScope(const ReadPoolScope&) = delete;
    ReadPoolScope& operator=(const ReadPoolScope&) = delete;

private:
    // Texts handed out outlive this set, because each QString holds its own share of the data.
    QSet<QString> m_pool;
    QSet<QString>* m_outer;
};

// Monday comes first to match QDate::dayOfWeek, which counts from 1 for Monday to 7 for Sunday.
// The names stay English in any locale.
const char* const weekdayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The date must be valid: an invalid one has day 0, which would index before the array.
QString weekdayName(const QDate& d) { return QString::fromLatin1(weekdayNames[d.dayOfWeek() - 1]); }

// Twelve-hour time without a leading zero on the hour: 0:05 gives "12:05 AM", 12:00 gives "12:00
// PM" and 13:07 gives "1:07 PM".
QString clockText(const QTime& t)
{
    const int h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(h12)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace

// ---- time labels ----

QString inboxTimeLabel(const Timestamp& time, const Timestamp& now)
{
    // Both times are made local first, because "today" and "yesterday" are decided by calendar
    // date and not by elapsed hours. At 00:10 a message from 23:50 is already "Yesterday".
    const QDateTime n = now.toLocal().toQDateTime();
    const QDateTime t = time.toLocal().toQDateTime();
    const QDate today = n.date();
    const QDate day = t.date();
    if (day == today)
        return clockText(t.time());
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // Truncated towards zero, so any future day but today also gets a weekday.
    const qint64 days = (now.microsSinceEpoch() - time.microsSinceEpoch()) / 86'400'000'000LL;
    // The age is counted in full 24-hour spans, so 6 days and 23 hours still gives a weekday,
    // while exactly 7 days gives a date.
    if (days < 7)
        return weekdayName(day);
    // Month, day and the year without its first two digits, none of them padded: 5 March 2024
    // gives "3/5/24".
    return QStringLiteral("%1/%2/%3").arg(day.month()).arg(day.day()).arg(
        QString::number(day.year()).mid(2));
}

QString inboxTimeLabel(const Timestamp& time, const Clock& clock)
{
    return inboxTimeLabel(time, clock.now());
}

// Unlike the inbox label this one keeps the time of day in each case, and a day that is neither
// today nor yesterday gets its weekday however far away it is.
QString messageTimeLabel(const Timestamp& time, const Timestamp& now)
{
    const QDate today = now.toLocal().date();
    const QDateTime t = time.toLocal().toQDateTime();
    if (t.date() == today)
        return QStringLiteral("Today ") + clockText(t.time());
    if (t.date() == today.addDays(-1))
        return QStringLiteral("Yesterday ") + clockText(t.time());
    return weekdayName(t.date()) + u' ' + clockText(t.time());
}

QString messageTimeLabel(const Timestamp& time, const Clock& clock)
{
    return messageTimeLabel(time, clock.now());
}

// ---- addresses ----

QStringList splitAddresses(QStringView text)
{
    // Splits at commas that stand outside double quotes and angle brackets, so "Doe, Jo" <a>, b
    // gives two pieces when the name is quoted. Quotes and brackets stay in the pieces. An
    // unclosed quote or bracket keeps the rest of the text in one piece.
    QStringList out;
    QString current;
    bool quoted = false;
    int depth = 0;
    // Blank pieces are dropped, so "a,, b," gives just "a" and "b".
    auto finish = [&] {
        QString piece = ecma::trim(current);
        if (!piece.isEmpty())
            out.append(piece);
        current.clear();
    };
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c == u'<') {
            ++depth;
        } else if (!quoted && c == u'>') {
            // A stray ">" must not take the depth below zero, or the test for depth 0 would fail
            // at later commas and they would no longer split.
            depth = std::max(0, depth - 1);
        } else if (!quoted && depth == 0 && c == u',') {
            finish();
            // Skips the append below, so the separating comma ends up in neither piece.
            continue;
        }
        current.append(c);
    }
    // The last address has no comma after it and would otherwise be lost.
    finish();
    return out;
}

QString addressEmail(const QString& text)
{
    // The first "<" followed by a non-empty text and ">", found in one pass
    // (a search pattern retried at every "<" is quadratic on hostile input).
    qsizetype close = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'<')
            continue;
        if (close <= i) {
            // If no ">" follows this "<", none follows a later one either, so the search can end.
            // A pair that is found ends the loop too unless it is empty, so no stretch of text is
            // searched twice.
            close = text.indexOf(u'>', i + 1);
            if (close < 0)
                break;
        }
        // An empty pair is passed over: in "<> <a>" the first "<" has its ">" right behind it, and
        // the second one, at 3 with its ">" at 5, gives "a".
        if (close > i + 1)
            return ecma::trim(QStringView(text).mid(i + 1, close - i - 1));
    }
    // Without a usable pair the whole text is taken as the address.
    return ecma::trim(text);
}

// ---- MailFolder ----

MailFolder MailFolder::fromJson(const QJsonObject& json)
{
    MailFolder f;
    f.id = requiredString(json, u"id");
    f.name = requiredString(json, u"name");
    f.system = boolOr(json, u"system", false);
    return f;
}

void MailFolder::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"id", id).field(u"name", name).field(u"system", system);
    out.endObject();
}

QByteArray MailFolder::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// ---- MailAttachment ----

bool MailAttachment::isInline() const
{
    // An id or location that is present but empty counts as absent.
    return (contentId && !contentId->isEmpty()) || (contentLocation && !contentLocation->isEmpty());
}

// The decoders below are written once over a parsed object (QtFields or
// RapidFields); a cache chunk is read with RapidJSON.
namespace {

template<typename Fields>
MailAttachment readAttachment(const Fields& json)
{
    MailAttachment a;
    a.id = json.requiredString(u"id");
    a.messageId = json.requiredString(u"messageId");
    a.filename = json.requiredString(u"filename");
    a.mimeType = json.requiredString(u"mimeType");
    a.size = json.integerOr(u"size", 0);
    a.contentId = json.optionalString(u"contentId");
    a.contentLocation = json.optionalString(u"contentLocation");
    a.embeddedData = json.optionalString(u"embeddedData");
    return a;
}

}  // namespace

MailAttachment MailAttachment::fromJson(const QJsonObject& json)
{
    return readAttachment(QtFields(json));
}

void MailAttachment::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"id", id)
        .field(u"messageId", messageId)
        .field(u"filename", filename)
        .field(u"mimeType", mimeType)
        .field(u"size", size);
    writeOptional(out, u"contentId", contentId);
    writeOptional(out, u"contentLocation", contentLocation);
    writeOptional(out, u"embeddedData", embeddedData);
    out.endObject();
}

QByteArray MailAttachment::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// ---- MailContact ----

QString MailContact::address() const
{
    // A name made of blanks counts as none, and the bare address is returned. Otherwise the name
    // is used as it stands, untrimmed.
    if (ecma::trim(name).isEmpty())
        return email;
    return name + QStringLiteral(" <") + email + u'>';
}

MailContact MailContact::fromJson(const QJsonObject& json)
{
    MailContact c;
    c.name = stringOr(json, u"name");
    c.email = requiredString(json, u"email");
    c.photoUrl = optionalString(json, u"photoUrl");
    return c;
}

void MailContact::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"name", name).field(u"email", email);
    if (photoUrl)
        out.field(u"photoUrl", *photoUrl);
    out.endObject();
}

QByteArray MailContact::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// ---- MailUnsubscribeInfo ----

bool MailUnsubscribeInfo::canOneClick() const
{
    // All the conditions must hold, and the post value must match exactly, including case. An
    // unset oneClickPost compares unequal to the text, so it needs no check of its own.
    return dkimVerified && oneClickUrl && !oneClickUrl->isEmpty()
           && oneClickPost == QStringLiteral("List-Unsubscribe=One-Click");
}

bool MailUnsubscribeInfo::hasAction() const
{
    // The web and mailto ways do not depend on dkimVerified; that only governs one-click.
    return canOneClick() || (webUrl && !webUrl->isEmpty()) || (mailtoUrl && !mailtoUrl->isEmpty());
}

namespace {

template<typename Fields>
MailUnsubscribeInfo readUnsubscribe(const Fields& json)
{
    MailUnsubscribeInfo u;
    u.oneClickUrl = json.optionalString(u"oneClickUrl");
    u.oneClickPost = json.optionalString(u"oneClickPost");
    u.webUrl = json.optionalString(u"webUrl");
    u.mailtoUrl = json.optionalString(u"mailtoUrl");
    // A missing flag reads as false, which keeps canOneClick off even when the URL and post value
    // are there.
    u.dkimVerified = json.boolOr(u"dkimVerified", false);
    return u;
}

}  // namespace

MailUnsubscribeInfo MailUnsubscribeInfo::fromJson(const QJsonObject& json)
{
    return readUnsubscribe(QtFields(json));
}

void MailUnsubscribeInfo::writeJson(JsonWriter& out) const
{
    out.beginObject();
    writeOptional(out, u"oneClickUrl", oneClickUrl);
    writeOptional(out, u"oneClickPost", oneClickPost);
    writeOptional(out, u"webUrl", webUrl);
    writeOptional(out, u"mailtoUrl", mailtoUrl);
    out.field(u"dkimVerified", dkimVerified);
    out.endObject();
}

QByteArray MailUnsubscribeInfo::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// ---- MailMessage ----

MailMessage::MailMessage(QString sender, QString senderEmail, QString recipients,
                         QString timeLabel, QString body)
    : sender(std::move(sender)),
      senderEmail(std::move(senderEmail)),
      recipients(std::move(recipients)),
      m_timeLabel(std::move(timeLabel)),
      m_body(body)
{
}

// An unset HTML body and an empty one are different: m_htmlBodySet tells them apart, since
// m_htmlBody is an empty CompactText in both cases.
std::optional<QString> MailMessage::htmlBody() const
{
    if (!m_htmlBodySet)
        return std::nullopt;
    return m_htmlBody.text();
}

void MailMessage::setHtmlBody(const std::optional<QString>& html)
{
    // The text and the flag must change together. Clearing the text as well releases a former body
    // instead of keeping it behind a false flag.
    m_htmlBody = html ? CompactText(*html) : CompactText();
    m_htmlBodySet = html.has_value();
}

// Takes the bodies in the form they already have, so a deflated body read from storage need not be
// unpacked first.
void MailMessage::setStoredBodies(CompactText body, std::optional<CompactText> html)
{
    m_body = std::move(body);
    m_htmlBodySet = html.has_value();
    m_htmlBody = html ? std::move(*html) : CompactText();
}

QString MailMessage::timeLabel(const Clock& clock) const
{
    // The label is worked out from sentAt whenever that is known, so "Today" turns into
    // "Yesterday" as time passes. The stored label serves only messages without a time.
    return sentAt ? messageTimeLabel(*sentAt, clock.now()) : m_timeLabel;
}

QString MailMessage::timeLabel(const Timestamp& now) const
{
    return sentAt ? messageTimeLabel(*sentAt, now) : m_timeLabel;
}

QStringList MailMessage::allRecipients() const
{
    // To, Cc and Bcc in that order; an address that stands in several of them appears several
    // times.
    return splitAddresses(to) + splitAddresses(cc) + splitAddresses(bcc);
}

namespace {

// A body is stored as its text or, when it is held deflated, as that form
// (base64, with the text's UTF-8 size), so that a load need not deflate it
// again. Nothing when neither is there.
// OpenSSL's base64 is several times faster than QByteArray's, which a big
// page's load would spend a tenth of its time in.
std::optional<QByteArray> fromBase64(const QByteArray& text)
{
    // Padded base64 comes in groups of four characters. The upper limit is there because OpenSSL
    // takes the length as an int.
    if (text.isEmpty() || text.size() % 4 != 0 || text.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    // Each group of four gives three bytes, padding included: "YQ==" fills 3 bytes, of which the
    // chop below leaves 1.
    QByteArray out(text.size() / 4 * 3, Qt::Uninitialized);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.constData()), int(text.size()));
    // The result is -1 for bad characters, and smaller than the buffer when OpenSSL has skipped
    // white space at either end. Both are refused.
    if (n != out.size())
        return std::nullopt;
    // It counts the padding as bytes.
    out.chop(text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0);
    return out;
}

QByteArray toBase64(const QByteArray& bytes)
{
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // OpenSSL also writes a NUL after them, which falls on the extra byte QByteArray keeps for its
    // terminator.
    QByteArray out((bytes.size() + 2) / 3 * 4, Qt::Uninitialized);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
    out.truncate(n);
    return out;
}

// The packed form wins when its key is there. If it cannot be decoded the read fails, rather than
// turning to the plain key and hiding a damaged body. A missing size is passed on as -1.
template<typename Fields>
std::optional<CompactText> readBodyText(const Fields& json, QStringView key, QStringView packedKey,
                                        QStringView sizeKey)
{
    if (const std::optional<QByteArray> base64 = json.optionalUtf8(packedKey)) {
        std::optional<QByteArray> packed = fromBase64(*base64);
        std::optional<CompactText> text =
            packed ? CompactText::fromPacked(std::move(*packed), json.integerOr(sizeKey, -1)) : std::nullopt;
        if (!text)
            fail(packedKey, u"a stored text");
        return text;
    }
    return json.optionalCompact(key);
}

// Writes one of the two forms that readBodyText accepts, never both. The size goes with the packed
// form because reading it back needs the size.
void writeBodyText(JsonWriter& out, QStringView key, QStringView packedKey, QStringView sizeKey,
                   const CompactText& text)
{
    if (text.isDeflated()) {
        out.key(packedKey).utf8Value(toBase64(text.packed()));
        out.field(sizeKey, qint64(text.utf8Size()));
    } else {
        out.key(key).utf8Value(text.utf8());
    }
}

template<typename Fields>
MailMessagePtr readMessage(const Fields& json)
{
    // The message starts with an empty body, which setStoredBodies replaces below once the stored
    // form has been read.
    auto m = std::make_shared<MailMessage>(
        pooled(json.requiredString(u"sender")), pooled(json.requiredString(u"senderEmail")),
        pooled(json.requiredString(u"recipients")), pooled(json.requiredString(u"timeLabel")), QString());
    std::optional<CompactText> body = readBodyText(json, u"body", u"bodyPacked", u"bodySize");
    // The plain body must be there in one of its forms, while the HTML body may be missing.
    if (!body)
        fail(u"body", u"text");
    m->setStoredBodies(std::move(*body), readBodyText(json, u"htmlBody", u"htmlBodyPacked", u"htmlBodySize"));
    json.forEachObject(u"attachments", [&](const auto& o) { m->attachments.append(readAttachment(o)); });
    m->isMine = json.boolOr(u"isMine", false);
    m->isNew = json.boolOr(u"isNew", false);
    m->to = pooled(json.stringOr(u"to"));
    m->cc = pooled(json.stringOr(u"cc"));
    m->bcc = pooled(json.stringOr(u"bcc"));
    m->gmailId = json.stringOr(u"gmailId");
    m->isDraft = json.boolOr(u"isDraft", false);
    // The invite has a reader for QJsonObject only, so this part is converted even when the rest
    // comes from RapidJSON.
    json.ifObject(u"invite", [&](const auto& o) { m->invite = MailInvite::fromJson(o.toObject()); });
    m->receiptId = json.optionalString(u"receiptId");
    if (const auto ms = json.wholeNumber(u"sentAt")) {
        // Checked before the conversion. The limit is 100,000,000 days of 86,400,000 ms on either
        // side of the epoch, and both ends are accepted.
        if (*ms > maxMillisFromEpoch || *ms < -maxMillisFromEpoch)
            fail(u"sentAt", u"a representable time");
        m->sentAt = Timestamp::fromMillis(*ms, false);
    }
    m->dmarcPass = json.boolOr(u"dmarcPass", false);
    return m;
}

}  // namespace

MailMessagePtr MailMessage::fromJson(const QJsonObject& json)
{
    return readMessage(QtFields(json));
}

void MailMessage::writeJson(JsonWriter& out, const Timestamp& now) const
{
    out.beginObject();
    // The label written is the one for "now", so it is out of date when read back later. That
    // matters only for messages without sentAt, as the others work theirs out again.
    out.field(u"sender", sender)
        .field(u"senderEmail", senderEmail)
        .field(u"recipients", recipients)
        .field(u"timeLabel", timeLabel(now));
    // Straight from the form held: a cache write reads every body.
    writeBodyText(out, u"body", u"bodyPacked", u"bodySize", m_body);
    // An explicit null stands for no HTML body, as opposed to an empty one, which is written as a
    // text.
    if (m_htmlBodySet)
        writeBodyText(out, u"htmlBody", u"htmlBodyPacked", u"htmlBodySize", m_htmlBody);
    else
        out.key(u"htmlBody").null();
    out.key(u"attachments").beginArray();
    for (const MailAttachment& a : attachments)
        a.writeJson(out);
    out.endArray();
    out.field(u"isMine", isMine).field(u"isNew", isNew).field(u"to", to).field(u"cc", cc);
    // Left out when empty, since the reader gives an empty text for a missing key. In the same way
    // dmarcPass is written only when true.
    if (!bcc.isEmpty())
        out.field(u"bcc", bcc);
    out.field(u"gmailId", gmailId).field(u"isDraft", isDraft);
    if (invite) {
        out.key(u"invite");
        invite->writeJson(out);
    }
    if (receiptId)
        out.field(u"receiptId", *receiptId);
    if (sentAt)
        out.field(u"sentAt", sentAt->millisSinceEpoch());
    if (dmarcPass)
        out.field(u"dmarcPass", true);
    out.endObject();
}

void MailMessage::writeJson(JsonWriter& out, const Clock& clock) const
{
    writeJson(out, clock.now());
}

QByteArray MailMessage::toJson(const Clock& clock) const
{
    JsonWriter w;
    writeJson(w, clock.now());
    return w.bytes();
}

// ---- MailThread ----

MailThread::MailThread(QString id, QString sender, QString senderEmail, QString subject,
                       QString snippet, QString summary, QString timeLabel,
                       QList<MailMessagePtr> messages)
    : id(std::move(id)),
      sender(std::move(sender)),
      senderEmail(std::move(senderEmail)),
      subject(std::move(subject)),
      snippet(std::move(snippet)),
      summary(std::move(summary)),
      messages(std::move(messages)),
      m_timeLabel(std::move(timeLabel))
{
}

QString MailThread::timeLabel(const Clock& clock) const
{
    // Uses the short inbox wording, where a message's own label also gives the time of day.
    return date ? inboxTimeLabel(*date, clock.now()) : m_timeLabel;
}

QString MailThread::timeLabel(const Timestamp& now) const
{
    return date ? inboxTimeLabel(*date, now) : m_timeLabel;
}

// Must keep the same condition as invites(), so that it is true exactly when that list is not
// empty. It stops at the first match and copies nothing.
bool MailThread::hasInvites() const
{
    for (const MailMessagePtr& m : messages) {
        if (m->invite && m->invite->method == u"REQUEST" && !m->isMine)
            return true;
    }
    return false;
}

// Copies the invites in message order. Answers and other methods are left out, as are messages
// marked isMine. Two requests with the same uid both appear.
QList<MailInvite> MailThread::invites() const
{
    QList<MailInvite> out;
    for (const MailMessagePtr& m : messages) {
        if (m->invite && m->invite->method == u"REQUEST" && !m->isMine)
            out.append(*m->invite);
    }
    return out;
}

MailThreadPtr MailThread::copy() const
{
    // The list and set are values: the copy's are its own, holding the same messages.
    return std::make_shared<MailThread>(*this);
}

// Takes over only the messages; labels, unread state and the other fields stay as they are. The
// thread counts as complete afterwards whatever other.partial says, so other should be a fully
// loaded thread.
void MailThread::fillFrom(const MailThread& other)
{
    messages = other.messages;
    partial = false;
}

namespace {

template<typename Fields>
MailThreadPtr readThread(const Fields& json)
{
    auto t = std::make_shared<MailThread>(
        json.requiredString(u"id"), pooled(json.requiredString(u"sender")),
        pooled(json.requiredString(u"senderEmail")), json.requiredString(u"subject"),
        json.requiredString(u"snippet"), json.requiredString(u"summary"),
        pooled(json.requiredString(u"timeLabel")));
    // The row's preview is usually the snippet itself: one text, not two.
    if (t->summary == t->snippet)
        t->summary = t->snippet;
    json.forEachObject(u"messages", [&](const auto& o) { t->messages.append(readMessage(o)); });
    // A thread without this key counts as unread, while archived and partial default to false.
    t->unread = json.boolOr(u"unread", true);
    t->archived = json.boolOr(u"archived", false);
    t->label = json.optionalString(u"label");
    // A missing colour leaves labelColor unset, unlike the account's accent, which is required.
    if (const auto color = json.wholeNumber(u"labelColor"))
        t->labelColor = argb(*color);
    t->lastMessageId = json.optionalString(u"lastMessageId");
    t->references = json.optionalString(u"references");
    json.ifObject(u"unsubscribe", [&](const auto& o) { t->unsubscribe = readUnsubscribe(o); });
    if (const auto d = json.textIfAny(u"date"))
        t->date = Timestamp::parseIso8601(*d);
    t->labelIds = OrderedStringSet(json.stringList(u"labelIds"));
    t->partial = json.boolOr(u"partial", false);
    return t;
}

}  // namespace

MailThreadPtr MailThread::fromJson(const QJsonObject& json)
{
    return readThread(QtFields(json));
}

namespace {

// Texts RapidJSON would read otherwise than QJsonDocument: UTF-8 that is not
// valid, a NUL (the read below stops there) and escaped UTF-16 surrogates (it
// passes a lone one on as bytes that are not UTF-8).
bool needsQtReader(QByteArrayView text)
{
    if (!text.isValidUtf8() || text.contains('\0'))
        return true;
    const char* p = text.data();
    const char* const end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p))))) {
        if (end - p > 2 && p[1] == 'u' && (p[2] == 'd' || p[2] == 'D'))
            return true;
        p += 2;
        // A backslash as the last byte puts p beyond the end, and the length end - p for the next
        // search would turn into a huge unsigned number.
        if (p >= end)
            break;
    }
    return false;
}

// Nesting deeper than QJsonDocument takes (it refuses a text nested 1,024 deep).
bool nestedDeeperThan(const rapidjson::Value& v, int depth)
{
    // Also bounds this function's own recursion, as it stops one level past the limit.
    if (depth < 0)
        return true;
    if (v.IsArray()) {
        for (const rapidjson::Value& e : v.GetArray()) {
            if (nestedDeeperThan(e, depth - 1))
                return true;
        }
    } else if (v.IsObject()) {
        for (const auto& m : v.GetObject()) {
            if (nestedDeeperThan(m.value, depth - 1))
                return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QList<MailThreadPtr>> MailThread::listFromJson(const QByteArray& text)
{
    QList<MailThreadPtr> out;
    // RapidJSON is tried first and the Qt reader takes what it cannot be used for. Either way the
    // result is all or nothing: one element that is not an object gives no list at all.
    if (!needsQtReader(text)) {
        rapidjson::Document doc;
        // As a string ending at its NUL: RapidJSON scans those fastest.
        doc.Parse<rapidParseFlags>(text.constData());
        // The limit of 512 is well below Qt's own, so a text nested deeper than that is not
        // refused here but handed to Qt, which decides.
        if (!doc.HasParseError() && !nestedDeeperThan(doc, 512)) {
            // The text did parse, so reading it again with Qt would not make it a list.
            if (!doc.IsArray())
                return std::nullopt;
            out.reserve(doc.Size());
            for (const rapidjson::Value& v : doc.GetArray()) {
                if (!v.IsObject())
                    return std::nullopt;
                out.append(readThread(RapidFields(v)));
            }
            return out;
        }
        // What RapidJSON refuses is left to QJsonDocument, the reference.
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray list = doc.array();
    out.reserve(list.size());
    for (const QJsonValue& v : list) {
        if (!v.isObject())
            return std::nullopt;
        // Ends in the same readThread as the RapidJSON path, so a thread's defaults and checks do
        // not depend on the parser used.
        out.append(fromJson(v.toObject()));
    }
    return out;
}

void MailThread::writeJson(JsonWriter& out, const Timestamp& now) const
{
    out.beginObject();
    out.field(u"id", id)
        .field(u"sender", sender)
        .field(u"senderEmail", senderEmail)
        .field(u"subject", subject)
        .field(u"snippet", snippet)
        .field(u"summary", summary)
        .field(u"timeLabel", timeLabel(now));
    out.key(u"messages").beginArray();
    for (const MailMessagePtr& m : messages)
        m->writeJson(out, now);
    out.endArray();
    out.field(u"unread", unread).field(u"archived", archived);
    writeOptional(out, u"label", label);
    out.key(u"labelColor");
    // Widened from an unsigned value, so an opaque black is written as 4278190080 and not as a
    // negative number; argb turns it back into 0xFF000000.
    if (labelColor)
        out.value(qint64(*labelColor));
    else
        out.null();
    writeOptional(out, u"lastMessageId", lastMessageId);
    writeOptional(out, u"references", references);
    out.key(u"unsubscribe");
    if (unsubscribe)
        unsubscribe->writeJson(out);
    else
        out.null();
    out.key(u"date");
    // Written as ISO 8601 text, whereas a message's sentAt is written as milliseconds, so the two
    // need different readers.
    if (date)
        out.value(date->toIso8601());
    else
        out.null();
    out.key(u"labelIds").beginArray();
    for (const QString& l : labelIds)
        out.value(l);
    out.endArray();
    // Written only when true; a missing key reads as a complete thread.
    if (partial)
        out.field(u"partial", true);
    out.endObject();
}

void MailThread::writeJson(JsonWriter& out, const Clock& clock) const
{
    writeJson(out, clock.now());
}

QByteArray MailThread::toJson(const Clock& clock) const
{
    JsonWriter w;
    writeJson(w, clock.now());
    return w.bytes();
}

// ---- MailAccount ----

MailFolder MailAccount::selectedFolder() const
{
    // The first folder with the selected id wins. When none matches, for example while the folder
    // list is empty, a built-in inbox is returned, so callers always get a usable folder.
    for (const MailFolder& f : folders) {
        if (f.id == selectedFolderId)
            return f;
    }
    static const MailFolder inbox{QStringLiteral("INBOX"), QStringLiteral("Inbox"), true};
    return inbox;
}

// Counts the threads held here that are not archived, not the folders.
int MailAccount::folderCount() const
{
    int n = 0;
    for (const MailThreadPtr& t : threads)
        n += t->archived ? 0 : 1;
    return n;
}

MailAccount MailAccount::fromJson(const QJsonObject& json)
{
    // Must stand before the threads are read and live until they are done, so that equal names and
    // addresses in different threads share one text.
    const ReadPoolScope pool;
    MailAccount a;
    a.id = requiredString(json, u"id");
    a.name = requiredString(json, u"name");
    a.email = requiredString(json, u"email");
    a.initials = requiredString(json, u"initials");
    a.accent = argb(requiredInteger(json, u"accent"));
    a.subtitle = optionalString(json, u"subtitle");
    a.pictureUrl = optionalString(json, u"pictureUrl");
    const QtFields fields(json);
    fields.forEachObject(u"threads", [&](const QtFields& o) { a.threads.append(readThread(o)); });
    fields.forEachObject(u"folders", [&](const QtFields& o) { a.folders.append(MailFolder::fromJson(o.toObject())); });
    // The default is the id of the built-in inbox in selectedFolder().
    a.selectedFolderId = stringOr(json, u"selectedFolderId", QStringLiteral("INBOX"));
    a.nextPageToken = optionalString(json, u"nextPageToken");
    return a;
}

void MailAccount::writeJson(JsonWriter& out, const Timestamp& now) const
{
    out.beginObject();
    out.field(u"id", id)
        .field(u"name", name)
        .field(u"email", email)
        .field(u"initials", initials)
        .field(u"accent", qint64(accent));
    writeOptional(out, u"subtitle", subtitle);
    writeOptional(out, u"pictureUrl", pictureUrl);
    out.key(u"threads").beginArray();
    // The same "now" goes to each thread and on to its messages, so a write that runs past
    // midnight does not mix two days' labels.
    for (const MailThreadPtr& t : threads)
        t->writeJson(out, now);
    out.endArray();
    out.key(u"folders").beginArray();
    for (const MailFolder& f : folders)
        f.writeJson(out);
    out.endArray();
    out.field(u"selectedFolderId", selectedFolderId);
    writeOptional(out, u"nextPageToken", nextPageToken);
    out.endObject();
}

void MailAccount::writeJson(JsonWriter& out, const Clock& clock) const
{
    writeJson(out, clock.now());
}

QByteArray MailAccount::toJson(const Clock& clock) const
{
    JsonWriter w;
    writeJson(w, clock.now());
    return w.bytes();
}
