// The thread screen on a phone: the phone reader, its action bar and the
// full-screen reply page.
#include "reader/thread_screen.h"

#include "controller/mail_controller.h"
#include "platform/async.h"
#include "reader/new_messages_divider.h"
#include "reader/phone/phone_action_bar.h"
#include "reader/phone/phone_glyphs.h"
#include "reader/phone/phone_message_rule.h"
#include "reader/phone/phone_reader.h"
#include "reader/reader_icons.h"
#include "reader/show_next_frame.h"
#include "widgets/reader_action_glyphs.h"
#include "storage/phone_reader_actions.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"

#include <QPointer>
#include <QCoreApplication>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// From this many messages before the newest, the older ones come in later
// frames, this many at a time.
constexpr int kOlderMessagesLater = 8;
constexpr int kOlderMessagesPerFrame = 8;

// The bar a user who never arranged it sees.
const QList<PhoneReaderAction> kDefaultActions{PhoneReaderAction::archive, PhoneReaderAction::snooze,
                                               PhoneReaderAction::reply, PhoneReaderAction::menu};

}  // namespace

void ThreadScreen::buildPhoneReader(const MailThreadPtr& thread)
{
    QPointer<ThreadScreen> self(this);
    PhoneReaderInputs in;
    in.thread = thread;
    in.backLabel = controller().activeAccount().selectedFolder().name;
    in.back = [self] {
        if (self)
            self->closeWithoutResult();
    };
    m_phoneReader->setInputs(std::move(in));
    // The phone reader shows the messages of every later thread at once.
    m_showMessages = true;
    if (!m_phoneMessagesShown) {
        // The first frame lays out only the subject, so the opening starts at once.
        m_phoneReader->setShowMessages(false, [self] {
            if (!self)
                return;
            self->m_phoneMessagesShown = true;
            self->rebuild();
        });
        return;
    }
    QList<ReaderItem> items;
    const int latest = latestIndex();
    const ReaderCardParts parts = cardParts(true);
    const QList<MailMessagePtr>& messages = thread->messages;
    // A long thread opens at its newest message: the first frame builds it
    // and what follows over a screen-high space that stands for the older
    // messages, which come a few at a time in the next frames with the newest
    // kept in its place.
    if (!m_phoneStaged) {
        m_phoneStaged = true;
        m_phoneFrom = m_followLatest && latest >= kOlderMessagesLater ? latest : 0;
    }
    const int first = std::clamp(m_phoneFrom, 0, int(messages.size()));
    const bool olderLater = first > 0;
    const bool olderCame = first < m_phoneBuiltFrom;
    m_phoneBuiltFrom = first;
    if (olderLater) {
        const int height = m_scroll->viewport()->height();
        items.append({QStringLiteral("phone-older-messages"), [height] {
                          auto* space = new QWidget;
                          space->setObjectName(QStringLiteral("phone-older-messages"));
                          space->setFixedHeight(height);
                          return space;
                      }});
    }
    for (qsizetype i = first; i < messages.size(); ++i) {
        const int at = int(i);
        const MailMessage& message = *messages.at(i);
        if (at > 0 && message.isNew && !messages.at(i - 1)->isNew) {
            const QString key = QStringLiteral("phone-new-messages-") + QString::number(at);
            items.append({key, [key] {
                              auto* divider = new NewMessagesDivider;
                              divider->setObjectName(key);
                              return divider;
                          }});
        } else if (at > 0) {
            const bool roomy = m_expanded.contains(at) || message.isDraft || at == latest || message.isNew;
            const int gap = roomy ? 28 : 14;
            const QString name = QStringLiteral("phone-message-rule-") + QString::number(at);
            items.append({name + u'/' + QString::number(gap), [name, gap] {
                              auto* rule = new PhoneMessageRule(gap);
                              rule->setObjectName(name);
                              return rule;
                          }});
        }
        appendMessageAt(items, thread, at, latest, true, parts);
    }
    m_phoneReader->setItems(items);
    m_phoneReader->setShowMessages(true, {});
    if (olderLater) {
        // The loop paints this frame and takes input before the next batch.
        inALaterPass(this, [self, first] {
            if (self && self->m_phoneFrom == first) {
                self->m_phoneFrom = std::max(0, first - kOlderMessagesPerFrame);
                self->rebuild();
            }
        });
    }
    // The frame that first shows the messages shows them where the reader
    // opens, not the oldest first and a jump a frame later; so do the frames
    // that bring older ones in above.
    if (m_followLatest && (!m_latestTarget || olderCame)) {
        // The scroll area learns the column's new height from the request the
        // column posts to the viewport.
        QCoreApplication::sendPostedEvents(m_scroll->viewport(), QEvent::LayoutRequest);
        revealLatest();
    }
}

void ThreadScreen::buildPhoneActionBar(const QList<MailThreadPtr>& threads, int index)
{
    QPointer<ThreadScreen> self(this);
    const auto run = [self](auto action) -> std::function<void()> {
        return [self, action] {
            if (self)
                action(self.data());
        };
    };
    const bool hasPrevious = index > 0;
    const bool hasNext = index != -1 && index < threads.size() - 1;

    PhoneActionBarInputs in;
    in.actions = m_config.services.phoneReaderActions ? m_config.services.phoneReaderActions->actions()
                                                      : kDefaultActions;
    in.archive = run([](ThreadScreen* s) { s->archive(); });
    if (m_config.services.scheduleReminder)
        in.remind = run([](ThreadScreen* s) { fireAndForget(s->openReminder(), QStringLiteral("Snooze failed")); });
    in.reply = run([](ThreadScreen* s) { s->openReply(false); });
    in.replyAll = run([](ThreadScreen* s) { s->openReply(true); });
    in.block = run([](ThreadScreen* s) {
        fireAndForget(s->openUnsubscribe(true), QStringLiteral("Blocking failed"));
    });

    QList<PhoneMenuEntry>& menu = in.menu;
    menu.append({QStringLiteral("Reply all"), &glyphs::replyAll, in.replyAll});
    menu.append({QStringLiteral("Forward"), &glyphs::forward,
                 run([](ThreadScreen* s) { fireAndForget(s->forward(), QStringLiteral("Forward failed")); })});
    menu.append(PhoneMenuEntry::divider());
    menu.append({QStringLiteral("Mark unread"), &glyphs::envelope, run([](ThreadScreen* s) { s->markUnread(); })});
    menu.append({QStringLiteral("Labels"), &glyphs::label,
                 run([](ThreadScreen* s) { fireAndForget(s->openLabels(), QStringLiteral("Labels failed")); }), true});
    menu.append({QStringLiteral("Unsubscribe"), &ReaderIcons::unsubscribe, run([](ThreadScreen* s) {
                     fireAndForget(s->openUnsubscribe(false), QStringLiteral("Unsubscribe failed"));
                 })});
    if (m_config.services.createFilter)
        menu.append({QStringLiteral("Filter messages like this"), &glyphs::filterList, run([](ThreadScreen* s) {
                         fireAndForget(s->openCreateFilter(), QStringLiteral("Create filter failed"));
                     })});
    if (hasPrevious || hasNext)
        menu.append(PhoneMenuEntry::divider());
    if (hasPrevious)
        menu.append({QStringLiteral("Previous email"), &glyphs::arrowUp, run([](ThreadScreen* s) { s->moveThread(-1); })});
    if (hasNext)
        menu.append({QStringLiteral("Next email"), &glyphs::arrowDown, run([](ThreadScreen* s) { s->moveThread(1); })});
    m_actionBar->setInputs(std::move(in));
}
