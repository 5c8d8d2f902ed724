#pragma once

#include "models/mail_models.h"
#include "models/ordered_string_set.h"
#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class JsonWriter;

// One inbox message considered for bulk clean-up, read from its metadata.
struct TriageItem
{
    QString accountId;  // the account's e-mail address
    QString threadId;
    QString messageId;
    QString sender;  // display name; may be empty
    QString senderEmail;
    QString subject;
    QString snippet;
    std::optional<Timestamp> date;  // local
    std::optional<QString> listId;
    OrderedStringSet labelIds;
    std::optional<MailUnsubscribeInfo> unsubscribe;

    bool unread() const { return labelIds.contains(u"UNREAD"); }

    // A headers-only thread for showing and acting on the item.
    MailThreadPtr toThread() const;

    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
    // None unless the value is an object whose threadId and messageId are
    // texts; throws FormatException for other mistyped keys and a date out
    // of range.
    static std::optional<TriageItem> fromJson(const QJsonValue& value);
};

// Declared order is fixed: callers switch on it.
enum class TriageKind {
    promotions,
    social,
    updates,
    forums,
    newsletter,
    people,
};
QString triageKindLabel(TriageKind kind);

enum class TriageSuggestion {
    unsubscribe,
    archive,
    keepNewest,
    review,
};
QString triageSuggestionLabel(TriageSuggestion suggestion);

// The items that share one triage key: at least two, newest first.
class TriageGroup
{
public:
    TriageGroup(QString key, QList<TriageItem> items);

    const QString& key() const { return m_key; }
    const QList<TriageItem>& items() const { return m_items; }

    const TriageItem& newest() const { return m_items.first(); }
    std::optional<Timestamp> newestDate() const { return newest().date; }
    QString senderEmail() const { return newest().senderEmail; }
    std::optional<Timestamp> oldestDate() const { return m_items.last().date; }
    int unreadCount() const;
    // Mail from a list or with unsubscribe data.
    bool isBulk() const;
    TriageKind kind() const;
    TriageSuggestion suggestion() const;
    // The newest unsubscribe data that offers an action.
    std::optional<MailUnsubscribeInfo> unsubscribe() const;
    // A subject shared (by template) by at least 60 % of the items.
    std::optional<QString> commonSubject() const;
    // The most frequent sender name, else the newest sender address.
    QString title() const;

private:
    QString m_key;
    QList<TriageItem> m_items;
};

// "list:" and the list id, else "from:" and the sender address, lower-cased.
QString triageKey(const TriageItem& item);

// Groups of two or more items from one list or sender, the user's own mail
// left out; larger groups first, then the one with the newer newest item.
QList<TriageGroup> groupForTriage(const QList<TriageItem>& items, const QStringList& myAddresses);

// The subject with reply prefixes, dates, amounts and numbers blurred, so
// that the mails of one campaign share it.
QString subjectTemplate(const QString& subject);
