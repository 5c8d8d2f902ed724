// The inbox screen's search: chips, suggestions, the run of MailSearch and
// the recent searches (the field's own handlers are in inbox_screen.cpp).

#include "inbox/inbox_screen.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_mail_row_delegate.h"
#include "inbox/desktop_search_field.h"
#include "inbox/inbox_list_view.h"
#include "inbox/inbox_thread_list_model.h"
#include "inbox/phone/phone_inbox.h"
#include "inbox/phone/phone_search_bar.h"
#include "inbox/search/inbox_search.h"
#include "inbox/search/search_suggestion_list.h"
#include "inbox/search/search_suggestions.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ecma_regex.h"
#include "platform/form_factor.h"

#include <QPointer>
#include <QTimer>

namespace {

const QPoint kSuggestionOffset(20, -4);
const QPoint kPhoneSuggestionOffset(16, -2);
constexpr int kSuggestionMaxWidth = 460;

}  // namespace

// Works once; later calls return at the first check. The suggestion list hangs below the phone's
// search bar or the desktop toolbar, depending on which layout exists.
void InboxScreen::installSearch()
{
    if (m_search)
        return;
    m_search = new InboxSearch(m_inputs, m_clock, this);
    connect(&m_search->search(), &MailSearch::changed, this, &InboxScreen::searchChanged);
    connect(m_search, &InboxSearch::changed, this, [this] {
        // Stored threads and contacts feed the local matches and the suggestions.
        if (searchActive())
            applySearch();
        else
            scheduleRebuild();
    });
    m_suggestionList = new SearchSuggestionList(this);
    m_suggestionList->hide();
    connect(m_suggestionList, &SearchSuggestionList::selected, this, &InboxScreen::applySuggestion);
    if (m_phone)
        m_suggestionAnchor = new SearchSuggestionsAnchor(m_phone->searchBar(), m_suggestionList, this,
                                                         kPhoneSuggestionOffset, kSuggestionMaxWidth, this);
    else
        m_suggestionAnchor = new SearchSuggestionsAnchor(m_toolbar, m_suggestionList, this, kSuggestionOffset,
                                                         kSuggestionMaxWidth, this);
    searchEdit()->installEventFilter(this);
    m_search->loadRecentSearches();
    scheduleRebuild();
}

// The scope of a search: one account's id, or "*" for all accounts, which
// InboxSearch::searchPage() and runLoadStoredThreads() expand themselves.
QString InboxScreen::searchAccount() const
{
    if (!m_inputs.controller || controller().accounts().isEmpty())
        return {};
    return controller().searchesAll() ? QStringLiteral("*") : activeAccount().id;
}

QStringList InboxScreen::highlight() const
{
    if (!searchActive() || !m_search)
        return {};
    return m_search->search().parsed().highlights();
}

// Nothing is suggested unless the list is open and the field has focus, so losing focus empties it
// without touching m_suggestionsOpen. Folders marked as system are left out of the labels.
QList<SearchSuggestion> InboxScreen::suggestions() const
{
    if (!m_search || !m_suggestionsOpen || !searchEdit()->hasFocus() || !m_inputs.controller)
        return {};
    QStringList labels;
    for (const MailFolder& folder : activeAccount().folders)
        if (!folder.system)
            labels.append(folder.name);
    return buildSearchSuggestions(m_search->people(), labels, m_search->recentSearches(), m_typedText,
                                  m_searchTokens, m_clock.now().toLocal().date());
}

void InboxScreen::placeSuggestions()
{
    if (!m_suggestionList)
        return;
    const QList<SearchSuggestion> listed = suggestions();
    // The list can shrink as the user types: index 5 in a list of 3 becomes 2, and an empty list
    // gives -1, meaning no selection.
    if (m_suggestionIndex >= listed.size())
        m_suggestionIndex = int(listed.size()) - 1;
    // The arrow and Enter hint is for a keyboard; a phone has none.
    m_suggestionList->setInputs(listed, m_suggestionIndex, !isPhoneForm());
    m_suggestionAnchor->place();
}

void InboxScreen::setFieldText(const QString& text)
{
    // setText does not count as an edit: no textChanged comes back.
    QLineEdit* field = searchEdit();
    field->setText(text);
    field->setCursorPosition(int(text.size()));
}

// Turns a finished word into a chip if it stands for one. A chip that is already present is not
// added twice, but the result is still true, because the word has been recognised.
bool InboxScreen::chipTerm(const QString& word)
{
    if (!m_search)
        return false;
    const std::optional<SearchToken> token = searchTokenForTerm(word, m_search->people());
    if (!token)
        return false;
    if (!m_searchTokens.contains(*token))
        m_searchTokens.append(*token);
    return true;
}

void InboxScreen::runSearch(bool now)
{
    if (!m_search) {
        applySearch();
        return;
    }
    // searchChanged() raises this counter. If it moved during update(), the rows were already
    // applied there; if not, they are applied below, so a call doesn't leave them behind the
    // chips.
    const quint64 before = m_searchNotices;
    m_search->search().update(searchAccount(), searchText(), now);
    // The search may see nothing new (the same query again): the rows still follow the chips.
    if (m_searchNotices == before)
        applySearch();
}

void InboxScreen::rememberSearch()
{
    if (m_search)
        m_search->rememberSearch(RecentSearch{ecma::trim(m_typedText), m_searchTokens});
}

void InboxScreen::searchChanged()
{
    ++m_searchNotices;
    const MailSearch& search = m_search->search();
    // A new revision is a different result set, so the cursor and the scroll position go back to
    // the top. Under the same revision the reader's place is kept.
    if (search.revision() != m_searchRevision) {
        m_searchRevision = search.revision();
        m_model->setCursor(0);
        jumpTo(0);
    }
    applySearch();
    // With more pages to come, the screen may need the next one straight away. The call waits for
    // the event loop so that it doesn't start a load from inside the search's own change signal.
    if (!search.searching() && search.results() && search.nextPageToken()) {
        QPointer<InboxScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->maybeLoadMore();
        });
    }
}

// Gaining focus opens the suggestions only while no search is active, so returning to a result
// list doesn't cover it. Contacts and stored threads are requested on each gain; InboxSearch skips
// loads it has already made. Either way the selection is cleared.
void InboxScreen::searchFocusChanged(bool gained)
{
    if (gained && m_search) {
        if (!searchActive())
            m_suggestionsOpen = true;
        m_search->loadContacts();
        m_search->loadStoredThreads(searchAccount());
    }
    m_suggestionIndex = -1;
    scheduleRebuild();
}

void InboxScreen::removeSearchToken(const SearchToken& token)
{
    m_searchTokens.removeAll(token);
    m_model->setCursor(0);
    runSearch(true);
}

// A suggestion is handled in one of three ways: as a chip, as a recent search, or as text put in
// place of the word being typed. Chips and recent searches run at once; inserted text runs only
// when it is complete.
void InboxScreen::applySuggestion(const SearchSuggestion& suggestion)
{
    QLineEdit* field = searchEdit();
    // Inserted text that stands for a chip is turned into one and applied by a second call. That
    // call carries a token and no insert, so it takes the next branch and goes no deeper. An
    // insert ending in a colon, such as "from:", still lacks its value and stays text.
    if (suggestion.insert && !suggestion.insert->endsWith(u':') && m_search) {
        if (const auto token = searchTokenForTerm(ecma::trim(*suggestion.insert), m_search->people())) {
            SearchSuggestion chip;
            chip.token = *token;
            applySuggestion(chip);
            return;
        }
    }
    if (!suggestion.insert && (suggestion.token || suggestion.recent)) {
        const QString text = suggestion.recent ? suggestion.recent->text : withoutWordBeingTyped(m_typedText);
        setFieldText(text);
        // The typed text is kept beside the field's own text and has to change with it, since the
        // suggestions and rememberSearch() read this copy.
        m_typedText = text;
        // A recent search replaces the present chips with its own, while a token suggestion adds
        // to them.
        if (suggestion.recent) {
            m_searchTokens = suggestion.recent->tokens;
        } else {
            m_searchTokens.append(*suggestion.token);
        }
        m_suggestionsOpen = false;
        m_suggestionIndex = -1;
        // The old cursor and check marks belong to the previous rows, so they are reset before the
        // new search runs.
        m_model->setCursor(0);
        m_model->clearChecked();
        m_model->setSelectionShown(true);
        runSearch(true);
    } else if (suggestion.insert) {
        const QString insert = *suggestion.insert;
        const bool operatorOnly = insert.endsWith(u':');
        const QString text = withoutWordBeingTyped(m_typedText) + insert;
        setFieldText(text);
        m_typedText = text;
        // After a bare operator the list stays open to offer values for it, and no search runs
        // yet.
        m_suggestionsOpen = operatorOnly;
        m_suggestionIndex = -1;
        if (!operatorOnly) {
            m_model->setCursor(0);
            runSearch(true);
        }
    }
    // Choosing from the list can take focus from the field; it is given back so that typing goes
    // on.
    if (!field->hasFocus())
        field->setFocus(Qt::OtherFocusReason);
    scheduleRebuild();
}
