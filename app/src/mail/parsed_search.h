#pragma once

#include "models/mail_models.h"

#include <QString>
#include <QStringList>

#include <optional>

// A query text read for matching threads on this device. Only what can be
// tested locally is kept; Gmail still receives the whole query.
struct ParsedSearch
{
    QStringList freeTerms;       // lower-cased
    QStringList fromTerms;
    QStringList recipientTerms;  // to, cc and bcc
    QStringList subjectTerms;
    std::optional<bool> unread;
    bool starred = false;
    bool hasAttachment = false;

    // Terms are optional "-", an optional operator with ":", then a quoted
    // value (the closing quote may be missing) or a run of non-blanks.
    // Excluded terms and values that end up empty are dropped.
    static ParsedSearch parse(const QString& text);

    bool isEmpty() const;
    bool matches(const MailThread& thread) const;
    // True when every thread this matches is also matched by `wider`: each of
    // its terms lies inside a term of the same kind here and its flags are
    // kept. Typing on at the end of a query mostly gives such a search.
    bool narrows(const ParsedSearch& wider) const;
    // The free terms, then the subject terms, each of 2 or more characters.
    QStringList highlights() const;

    bool operator==(const ParsedSearch& o) const = default;
};
