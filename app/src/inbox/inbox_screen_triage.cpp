// The inbox screen's triage scan: made on first use, scheduled after the
// first frame and on resume, checkpointed when the app leaves the
// foreground; its Inbox count feeds the toolbar's backlog button and its
// ready flag the rail's dot.

#include "inbox/inbox_screen.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_rail.h"
#include "inbox/inbox_list_view.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QPointer>

TriageSession* InboxScreen::triageSession()
{
    if (m_triageSession)
        return m_triageSession;
    if (!m_inputs.controller || (!m_triageSource && !m_inputs.gmail))
        return nullptr;
    TriageSession::Source source = m_triageSource ? *m_triageSource : TriageSession::gmailSource(m_inputs.gmail);
    m_triageSession = new TriageSession(m_inputs.controller, std::move(source), m_inputs.triageStore,
                                        m_inputs.performUnsubscribe, m_clock, this);
    m_triageAccounts.clear();
    for (const MailAccount& account : controller().accounts())
        m_triageAccounts.append(account.id);
    connect(m_triageSession, &TriageSession::inboxCountChanged, this, &InboxScreen::scheduleRebuild);
    // The rail's dot follows the ready flag; other progress does not concern the inbox.
    connect(m_triageSession, &TriageSession::changed, this, [this] {
        if (m_triageSession && m_triageSession->ready() != m_rail->inputs().triageReady)
            scheduleRebuild();
    });
    return m_triageSession;
}

void InboxScreen::setTriageSource(TriageSession::Source source)
{
    m_triageSource = std::move(source);
}

void InboxScreen::dropTriageSession()
{
    m_backgroundTriageTimer.reset();
    TriageSession* session = m_triageSession.data();
    m_triageSession.clear();
    m_triageAccounts.clear();
    if (!session)
        return;
    session->disconnect(this);
    session->dispose();
    // Work still awaiting Gmail holds a guarded pointer and ends on its own.
    session->deleteLater();
}

void InboxScreen::triageAccountsChanged()
{
    if (!m_triageSession || !m_inputs.controller)
        return;
    QSet<QString> now;
    for (const MailAccount& account : controller().accounts())
        now.insert(account.id);
    bool gone = false;
    for (const QString& id : std::as_const(m_triageAccounts))
        gone = gone || !now.contains(id);
    if (!gone) {
        m_triageAccounts = QStringList(now.cbegin(), now.cend());
        return;
    }
    // The scan of an account that left must not write its files again or
    // offer its conversations: a new session starts from the stored state.
    dropTriageSession();
    scheduleBackgroundTriage();
}

void InboxScreen::scheduleBackgroundTriage()
{
    TriageSession* session = triageSession();
    if (!session)
        return;
    fireAndForget(session->countInbox(), QStringLiteral("Counting the Inbox failed"));
    QPointer<InboxScreen> self(this);
    m_backgroundTriageTimer = m_clock.startTimer(kBackgroundTriageDelay, [self] {
        if (!self)
            return;
        if (TriageSession* s = self->triageSession())
            fireAndForget(s->prepareBackground(), QStringLiteral("Background triage failed"));
    });
}

std::optional<int> InboxScreen::backlog() const
{
    if (!m_triageSession || !m_inputs.controller || controller().accounts().isEmpty())
        return std::nullopt;
    return desktopTriageBacklog(m_triageSession->inboxCount(), activeAccount().selectedFolderId, false);
}

void InboxScreen::triageClosed()
{
    m_list->setFocus(Qt::OtherFocusReason);
    if (m_triageSession)
        fireAndForget(m_triageSession->countInbox(), QStringLiteral("Counting the Inbox failed"));
    scheduleRebuild();
}

void InboxScreen::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::resumed) {
        if (TriageSession* session = triageSession())
            fireAndForget(session->prepareBackground(), QStringLiteral("Background triage failed"));
    } else if (m_triageSession) {
        m_triageSession->checkpointNow();
    }
}
