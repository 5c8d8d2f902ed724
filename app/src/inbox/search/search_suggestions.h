#pragma once

#include "models/mail_models.h"
#include "models/recent_search.h"
#include "models/search_token.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The glyph a suggestion row shows.
enum class SearchGlyph {
    none,
    person,
    paperPlane,
    twoPeople,
    title,
    paperclip,
    document,
    unreadEnvelope,
    folder,
    label,
    inboxTray,
    calendar,
    clockHistory,     // older_than
    history,          // a recent search
    dashedHistory,    // the "older than a year" filter
    ruler,
    group,
    atSign,
    star,
    important,
    trash,
    sliders,
};

// One entry of the suggestion list: a chip to add, a recent search to
// restore, or text to put in place of the word being typed.
struct SearchSuggestion
{
    std::optional<SearchToken> token;
    std::optional<RecentSearch> recent;
    std::optional<QString> insert;
    std::optional<QString> ownTitle;
    SearchGlyph ownIcon = SearchGlyph::none;
    std::optional<QString> detail;

    // Its own title, else the recent search's label, else the token's label.
    QString title() const;
    // Its own glyph, else by recent search, token kind or quick-filter query.
    SearchGlyph icon() const;
};

// Walks the people offered by chips and suggestions in order, each address
// once; the visitor returns false to stop.
using SearchPeople = std::function<void(const std::function<bool(const MailContact&)>& visit)>;

// A person's address as suggestions compare it: trimmed, lower case.
QString searchAddressOf(const MailContact& person);
// The people in order, each address once (the first keeps it); none without an address.
QList<MailContact> distinctSearchPeople(const QList<MailContact>& people);
SearchPeople searchPeopleOf(QList<MailContact> people);

// The word under the caret: what follows the last blank; "" when the text
// is empty or ends with a blank.
QString searchWordBeingTyped(const QString& text);
// The word being typed is an operator with part of its value ("from:gra").
bool searchWordIsOperatorValue(const QString& text);
// The text up to and including its last blank.
QString withoutWordBeingTyped(const QString& text);
// A finished operator:value word as a chip, or none.
std::optional<SearchToken> searchTokenForTerm(const QString& term, const SearchPeople& people);

// The operators Gmail knows, in the order suggestions offer them.
const QStringList& searchOperatorNames();

// The date choices for after: and before:, as (written date, label).
QList<QPair<QString, QString>> searchDateChoices(const QDate& today);
// 5 March 2024 is "2024/3/5".
QString searchDateText(const QDate& date);

// At most 8 suggestions for what is typed; `today` is the local date.
QList<SearchSuggestion> buildSearchSuggestions(const SearchPeople& people, const QStringList& labels,
                                               const QList<RecentSearch>& recents, const QString& text,
                                               const QList<SearchToken>& tokens, const QDate& today);
