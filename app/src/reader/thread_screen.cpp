#include "reader/thread_screen.h"

#include "controller/mail_controller.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

ThreadScreen::InlineReplyFactory& inlineReplyFactory()
{
    static ThreadScreen::InlineReplyFactory factory;
    return factory;
}

// A plain stand-in for a message card: sender, time and text; collapsed
// messages show one line and open on a click.
class PlainMessage : public QLabel
{
public:
    PlainMessage(const MailMessage& message, bool collapsed, std::function<void()> expand, QWidget* parent)
        : QLabel(parent), m_expand(std::move(expand))
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        const QString sender = message.isMine ? QStringLiteral("Me") : message.sender;
        QString preview = message.body.simplified();
        if (collapsed)
            setText(sender + QStringLiteral("  ") + message.timeLabel() + QStringLiteral("\n") + preview.left(200));
        else
            setText(sender + QStringLiteral("  ") + message.timeLabel() + QStringLiteral("\n\n") + message.body);
        setTextInteractionFlags(collapsed ? Qt::NoTextInteraction : Qt::TextSelectableByMouse);
        if (collapsed)
            setCursor(Qt::PointingHandCursor);
        setContentsMargins(0, 0, 0, collapsed ? 14 : 26);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, collapsed ? MailColors::textMuted() : MailColors::text());
        setPalette(p);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_expand && event->button() == Qt::LeftButton)
            m_expand();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_expand;
};

}  // namespace

void ThreadScreen::setInlineReplyFactory(InlineReplyFactory factory)
{
    inlineReplyFactory() = std::move(factory);
}

ThreadScreen::ThreadScreen(ThreadScreenConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_current(m_config.thread)
{
    setObjectName(QStringLiteral("threadScreen"));
    setAccessibleName(QStringLiteral("Thread shortcuts"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, MailColors::background());
    p.setColor(QPalette::WindowText, MailColors::text());
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("thread-reader"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget(m_scroll);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(40, 22, 40, 40);
    m_column->setSpacing(0);
    auto* subject = new QLabel(m_content);
    subject->setObjectName(QStringLiteral("thread-subject"));
    subject->setTextFormat(Qt::PlainText);
    subject->setWordWrap(true);
    subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = subject->font();
    font.setPixelSize(28);
    font.setWeight(QFont::DemiBold);
    subject->setFont(font);
    subject->setContentsMargins(0, 0, 0, 26);
    m_subject = subject;
    m_column->addWidget(subject);
    m_column->addStretch(1);
    m_scroll->setWidget(m_content);
    layout->addWidget(m_scroll);

    if (m_config.services.controller)
        connect(m_config.services.controller.data(), &MailController::changed, this, &ThreadScreen::scheduleRebuild);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ThreadScreen::scrollMetricsChanged);

    rebuild();
    jumpToLatest();
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (!self)
            return;
        self->prerenderNeighbours();
        if (self->m_config.startReply || self->m_config.startReplyAll)
            self->openReply(self->m_config.startReplyAll);
    });
}

ThreadScreen::~ThreadScreen() = default;

MailController& ThreadScreen::controller() const
{
    return *m_config.services.controller;
}

void ThreadScreen::afterFrame(std::function<void()> then)
{
    QTimer::singleShot(0, this, std::move(then));
}

void ThreadScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// ------------------------------------------------------------------ list

QList<MailThreadPtr> ThreadScreen::list() const
{
    if (m_config.threads)
        return m_config.threads();
    return m_config.services.controller ? controller().visibleThreads() : QList<MailThreadPtr>();
}

QList<MailThreadPtr> ThreadScreen::threads() const
{
    return list();
}

int ThreadScreen::indexOf(const MailThreadPtr& thread) const
{
    if (!thread)
        return -1;
    if (!m_config.threads && m_config.services.controller)
        return controller().indexOfVisible(thread->id);
    const QList<MailThreadPtr> all = list();
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all.at(i)->id == thread->id)
            return int(i);
    return -1;
}

int ThreadScreen::latestIndex() const
{
    const auto& messages = m_current->messages;
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (!messages.at(i)->isDraft)
            return int(i);
    return -1;
}

QWidget* ThreadScreen::messageWidget(int index) const
{
    return m_messageWidgets.value(index);
}

// ------------------------------------------------------------------ rebuild

void ThreadScreen::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, &ThreadScreen::rebuild);
}

void ThreadScreen::rebuild()
{
    m_rebuildScheduled = false;
    if (!m_config.services.controller)
        return;
    m_current = controller().live(m_current);
    fillIfPartial();
    static_cast<QLabel*>(m_subject)->setText(m_current->subject);
    rebuildMessages();
    emit rebuilt();
}

void ThreadScreen::rebuildMessages()
{
    // Cards are made again only when what they show changed.
    QStringList parts{m_current->id, QString::number(m_current->messages.size()),
                      m_showMessages ? QStringLiteral("shown") : QStringLiteral("next-frame"),
                      m_current->partial ? QStringLiteral("partial") : QString(),
                      m_fillFailed.contains(m_current->id) ? QStringLiteral("failed") : QString()};
    QList<int> expanded = m_expanded.values();
    std::sort(expanded.begin(), expanded.end());
    for (int i : expanded)
        parts.append(QString::number(i));
    const QString key = parts.join(QLatin1Char('|'));
    if (key == m_builtKey)
        return;
    m_builtKey = key;
    for (const QPointer<QWidget>& w : std::as_const(m_messageWidgets))
        delete w.data();
    m_messageWidgets.clear();
    if (!m_showMessages) {
        // The subject first; the cards come one frame later.
        QPointer<ThreadScreen> self(this);
        afterFrame([self] {
            if (!self)
                return;
            self->m_showMessages = true;
            self->rebuild();
        });
        return;
    }
    const int latest = latestIndex();
    int insertAt = 1;
    const auto& messages = m_current->messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage& m = *messages.at(i);
        if (m.isDraft)
            continue;
        const int index = int(i);
        const bool collapsed = !m_expanded.contains(index) && index != latest && !m.isNew;
        QPointer<ThreadScreen> self(this);
        auto* widget = new PlainMessage(m, collapsed, collapsed ? std::function<void()>([self, index] {
                                                           if (self)
                                                               self->expandMessage(index);
                                                       })
                                                                : std::function<void()>(),
                                        m_content);
        widget->setObjectName(m_current->id + QLatin1Char('-') + QString::number(index)
                              + (collapsed ? QStringLiteral("-collapsed") : QString()));
        m_column->insertWidget(insertAt++, widget);
        m_messageWidgets.insert(index, widget);
    }
}

void ThreadScreen::expandMessage(int index)
{
    m_expanded.insert(index);
    scheduleRebuild();
}

// ------------------------------------------------------------------ partial threads

void ThreadScreen::fillIfPartial()
{
    const MailThreadPtr thread = m_current;
    if (!thread->partial || !m_config.services.loadFullThread || m_fillRequested.contains(thread->id))
        return;
    m_fillRequested.insert(thread->id);
    fireAndForget(fill(thread), QStringLiteral("Could not load the whole conversation"));
}

QCoro::Task<> ThreadScreen::fill(MailThreadPtr thread)
{
    QPointer<ThreadScreen> self(this);
    auto load = m_config.services.loadFullThread;
    try {
        auto loading = load(thread);
        const MailThreadPtr full = co_await loading;
        // The thread is shared with the controller: fill it even when the screen has gone.
        thread->fillFrom(*full);
        if (self)
            self->m_fillFailed.remove(thread->id);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Could not load the whole conversation: ") + currentExceptionText();
        if (self)
            self->m_fillFailed.insert(thread->id);
    }
    if (self)
        self->scheduleRebuild();
}

void ThreadScreen::retryFill()
{
    m_fillRequested.remove(m_current->id);
    m_fillFailed.remove(m_current->id);
    scheduleRebuild();
}

// ------------------------------------------------------------------ navigation

void ThreadScreen::moveThread(int delta)
{
    const QList<MailThreadPtr> all = list();
    const int index = indexOf(m_current);
    if (index < 0 || all.isEmpty())
        return;
    const int next = std::clamp(index + delta, 0, int(all.size()) - 1);
    if (next != index)
        showThread(all.at(next));
}

void ThreadScreen::showThread(MailThreadPtr thread)
{
    controller().markRead(thread);
    m_current = thread;
    m_replyOpen = false;
    delete m_reply.data();
    m_expanded.clear();
    m_showMessages = false;
    rebuild();
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (!self)
            return;
        self->m_scroll->verticalScrollBar()->setValue(0);
        self->jumpToLatest();
        self->setFocus(Qt::OtherFocusReason);
        self->prerenderNeighbours();
    });
}

bool ThreadScreen::advanceFrom(int index)
{
    const QList<MailThreadPtr> all = list();
    if (index < 0 || all.isEmpty() || index >= all.size())
        return false;
    showThread(all.at(index));
    return true;
}

void ThreadScreen::prerenderNeighbours()
{
    const auto prerender = m_config.services.prerenderThread;
    if (!prerender)
        return;
    const QList<MailThreadPtr> all = list();
    const int index = indexOf(m_current);
    if (index < 0)
        return;
    for (int i : {index + 1, index - 1})
        if (i >= 0 && i < all.size())
            prerender(all.at(i));
}

void ThreadScreen::closeWith(std::optional<ThreadResult> result)
{
    if (m_closing)
        return;
    m_closing = true;
    std::optional<QVariant> value;
    if (result)
        value = QVariant(int(*result));
    if (!Navigator::closeRouteOf(this, value))
        m_closing = false;
}

void ThreadScreen::exitToInbox()
{
    closeWith(ThreadResult::exited);
}

void ThreadScreen::closeWithoutResult()
{
    closeWith(std::nullopt);
}

// ------------------------------------------------------------------ scrolling

void ThreadScreen::scrollBy(int delta)
{
    m_followBottom = false;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(std::clamp(bar->value() + delta, bar->minimum(), bar->maximum()));
}

void ThreadScreen::page(double fraction)
{
    m_followBottom = false;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int target = std::clamp(bar->value() + int(std::lround(m_scroll->viewport()->height() * fraction)),
                                  bar->minimum(), bar->maximum());
    bar->setValue(target);
}

void ThreadScreen::scrollToEnd(bool top)
{
    m_followBottom = false;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(top ? bar->minimum() : bar->maximum());
}

void ThreadScreen::jumpToLatest()
{
    m_followLatest = true;
    m_latestTarget.reset();
    m_revealAttempts = 0;
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (self)
            self->revealLatest();
    });
}

void ThreadScreen::revealLatest()
{
    if (!m_followLatest)
        return;
    QWidget* latest = messageWidget(latestIndex());
    if (!latest) {
        if (++m_revealAttempts < 6) {
            QPointer<ThreadScreen> self(this);
            afterFrame([self] {
                if (self)
                    self->revealLatest();
            });
        }
        return;
    }
    m_content->layout()->activate();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int target = std::clamp(latest->y() - 12, bar->minimum(), bar->maximum());
    m_latestTarget = target;
    if (std::abs(bar->value() - target) >= 1)
        bar->setValue(target);
}

void ThreadScreen::jumpToBottom()
{
    m_followLatest = false;
    m_followBottom = true;
    m_bottomTarget.reset();
    QPointer<ThreadScreen> self(this);
    afterFrame([self] {
        if (self)
            self->revealBottom();
    });
}

void ThreadScreen::revealBottom()
{
    if (!m_followBottom)
        return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    m_bottomTarget = bar->maximum();
    if (std::abs(bar->value() - bar->maximum()) >= 1)
        bar->setValue(bar->maximum());
}

void ThreadScreen::scrollMetricsChanged()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    QPointer<ThreadScreen> self(this);
    if (m_followLatest) {
        if (m_latestTarget && std::abs(bar->value() - *m_latestTarget) > 1) {
            m_followLatest = false;
        } else {
            afterFrame([self] {
                if (self)
                    self->revealLatest();
            });
        }
    }
    if (m_followBottom) {
        if (m_bottomTarget && std::abs(bar->value() - *m_bottomTarget) > 1) {
            m_followBottom = false;
            return;
        }
        afterFrame([self] {
            if (self)
                self->revealBottom();
        });
    }
}

// ------------------------------------------------------------------ toasts

void ThreadScreen::toast(const QString& text, std::chrono::milliseconds duration, bool clearFirst,
                         std::optional<SnackBarAction> action)
{
    ToastHost* host = ToastHost::of(this);
    if (!host)
        return;
    if (clearFirst)
        host->clearSnackBars();
    host->showSnackBar(mailSnackBar(text, std::move(action), duration));
}

void ThreadScreen::showUndoToast(const QString& text)
{
    QPointer<ThreadScreen> self(this);
    toast(text, 5s, true, SnackBarAction{QStringLiteral("Undo"), [self] {
                                            if (self)
                                                self->undo();
                                        }});
}

// ------------------------------------------------------------------ inline reply

void ThreadScreen::openReply(bool all)
{
    const InlineReplyFactory& factory = inlineReplyFactory();
    if (!factory)
        return;
    delete m_reply.data();
    m_replyOpen = true;
    m_replyAll = all;
    m_reply = factory(*this, m_current, all);
    if (m_reply) {
        m_reply->setParent(m_content);
        m_column->insertWidget(m_column->count() - 1, m_reply);
        m_reply->show();
        m_reply->setFocus(Qt::OtherFocusReason);
    }
    jumpToBottom();
}
