/*
 * Answers one-line text requests on a local socket with JSON about the running mail window, and
 * records as it goes what a later question could no longer find out. The event filter passes
 * paints of the inbox list to notePaint, which keeps a short history, and watches the window's
 * native id. On the socket side onConnection ties each client to onReadable, which hands every
 * complete line to answer; that serves the verbs itself, except "state", which is put together
 * from the live widgets and the recorded history.
 */
#include "demo_probe.h"

#include "fake_gmail.h"
#include "fake_google_server.h"

#include "compose/compose_sheet.h"
#include "compose/editor/rich_body_controller.h"
#include "controller/mail_controller.h"
#include "reader/reply/inline_reply_composer.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_list_view.h"
#include "inbox/phone/phone_thread_list.h"
#include "reader/thread_screen.h"
#include "theme/mail_palette.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/pooled_email_view.h"
#include "triage/label_picker.h"
#include "widgets/mail_menu_row.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {

// Where a widget lies on the screen.
void insertScreenRect(QJsonObject& out, const QWidget* w)
{
    // size() leaves out any window frame, and so does the mapped origin, so the two describe the
    // same area.
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    out.insert(QStringLiteral("x"), r.x());
    out.insert(QStringLiteral("y"), r.y());
    out.insert(QStringLiteral("width"), r.width());
    out.insert(QStringLiteral("height"), r.height());
}

// Gives class and object name, such as "QLineEdit#search", or the class alone for an unnamed
// object. Null gives an empty string, so callers can pass a focus widget that may not exist.
QString describe(const QObject* o)
{
    if (!o)
        return {};
    QString text = QString::fromLatin1(o->metaObject()->className());
    if (!o->objectName().isEmpty())
        text += u'#' + o->objectName();
    return text;
}

}  // namespace

// The server may be null; answer() then refuses the verbs that need it. The listener is a child of
// the probe and accepts nobody until listen() is called.
DemoProbe::DemoProbe(QWidget* window, FakeGoogleServer* server, QObject* parent)
    : QObject(parent), m_window(window), m_server(server), m_listener(new QLocalServer(this))
{
    window->installEventFilter(this);
    // Paints of the inbox list's viewport are seen application-wide.
    qApp->installEventFilter(this);
    connect(m_listener, &QLocalServer::newConnection, this, &DemoProbe::onConnection);
}

bool DemoProbe::listen(const QString& path)
{
    // On Unix the socket file of a run that was killed stays behind, and listening on the same
    // path would then fail.
    QFile::remove(path);
    // Must come before listen(), which creates the socket with these options: only the same user
    // may connect.
    m_listener->setSocketOptions(QLocalServer::UserAccessOption);
    return m_listener->listen(path);
}

// Returns false on every path, so each event still reaches its receiver; the probe only looks on.
bool DemoProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        auto* widget = static_cast<QWidget*>(watched);
        // A scroll area draws on its viewport, so the paint event names the viewport and the list
        // is its parent. The filter runs before the event is delivered, so the time noted is that
        // of the start of drawing.
        if (qobject_cast<InboxListView*>(widget->parentWidget()))
            notePaint(widget);
        return false;
    }
    if (watched == m_window && event->type() == QEvent::WinIdChange && m_window->testAttribute(Qt::WA_WState_Created)) {
        // internalWinId() only reads the id. winId() would create a native window where there is
        // none and so change the very thing being watched.
        const quint64 id = quint64(m_window->internalWinId());
        // The event also comes when the native window goes away; the id is 0 then and says nothing
        // about a new one.
        if (id != 0) {
            // The first id seen stays the reference: later ids are compared with it, not with the
            // one just before.
            if (m_firstWinId == 0)
                m_firstWinId = id;
            else if (id != m_firstWinId)
                ++m_winIdChanges;
        }
    }
    return false;
}

void DemoProbe::notePaint(QWidget* viewport)
{
    // The cast holds because eventFilter has already checked the parent's type; a new caller must
    // do the same.
    auto* view = static_cast<InboxListView*>(viewport->parentWidget());
    if (!view->isVisible())
        return;
    ListPaint paint;
    paint.atMs = QDateTime::currentMSecsSinceEpoch();
    // The model's row count is only a first value, replaced by the number of displayed threads
    // once the inbox screen is found. A paint without a model is still recorded, with 0 rows and
    // no thread or folder.
    if (QAbstractItemModel* model = view->model()) {
        paint.rows = model->rowCount();
        if (auto* inbox = m_window ? m_window->findChild<InboxScreen*>() : nullptr) {
            const QList<MailThreadPtr> rows = inbox->displayedThreads();
            if (!rows.isEmpty())
                paint.firstThread = rows.first()->id;
            paint.rows = int(rows.size());
            if (const MailController* controller = inbox->inputs().controller)
                paint.folder = controller->activeAccount().selectedFolderId;
        }
    }
    // The counter goes on while the list keeps the last 64 entries. After 70 paints it says 70 and
    // the list holds numbers 7 to 70, so a reader can tell that 6 are gone.
    ++m_paintCount;
    m_paints.append(paint);
    if (m_paints.size() > 64)
        m_paints.removeFirst();
}

void DemoProbe::onConnection()
{
    // One signal may stand for several waiting clients, so the queue is emptied each time.
    while (QLocalSocket* socket = m_listener->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // With the probe as context, the connection ends when the probe is destroyed. The captured
        // socket is the sender itself, so it exists whenever the lambda runs.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void DemoProbe::onReadable(QLocalSocket* socket)
{
    // A request that has come only in part stays in the socket's buffer until its newline arrives,
    // and several requests that come together are answered in their order.
    while (socket->canReadLine()) {
        const QByteArray request = socket->readLine().trimmed();
        // Compact JSON escapes line breaks within strings and adds none of its own, so the newline
        // here marks the end of the answer.
        socket->write(answer(request) + '\n');
    }
}

QByteArray DemoProbe::answer(const QByteArray& request)
{
    // Each single space splits, so a doubled space makes an empty word: "labels  abc" has three
    // words and ends as an unknown request. An empty line gives one empty verb and ends the same
    // way.
    const QList<QByteArray> words = request.split(' ');
    const QByteArray& verb = words.value(0);
    if (verb == "state")
        return state();
    QJsonObject out;
    // The branches for these three verbs use m_server without a further check, so this one has to
    // stay first.
    if (!m_server && (verb == "labels" || verb == "sent" || verb == "sentmessage")) {
        out.insert(QStringLiteral("error"), QStringLiteral("the stand-in runs as its own program"));
    } else if (verb == "labels" && words.size() == 2) {
        // Thread ids are unique across the stand-in's mailboxes.
        const QString threadId = QString::fromUtf8(words.at(1));
        for (const auto& account : m_server->accounts()) {
            FakeGmail::Mailbox& box = m_server->gmail().mailbox(account->email);
            const FakeGmail::Thread* thread = box.thread(threadId);
            if (!thread)
                continue;
            // The union over the messages, each label once: INBOX and UNREAD on one message, INBOX
            // and SENT on the next give INBOX, UNREAD, SENT.
            QJsonArray labels;
            for (const QString& id : thread->messageIds) {
                if (const FakeGmail::Message* message = box.message(id)) {
                    for (const QString& label : message->labelIds) {
                        if (!labels.contains(label))
                            labels.append(label);
                    }
                }
            }
            // Names follow the order of the mailbox's own label list, and an id without an entry
            // there adds none, so the two arrays must not be paired by position.
            QJsonArray names;
            for (const FakeGmail::Label& label : box.labels)
                if (labels.contains(label.id))
                    names.append(label.name);
            out.insert(QStringLiteral("account"), account->email);
            out.insert(QStringLiteral("labels"), labels);
            out.insert(QStringLiteral("names"), names);
        }
        // A thread that was found has the key even when its array is empty, so a missing key means
        // that no mailbox had it.
        if (!out.contains(QStringLiteral("labels")))
            out.insert(QStringLiteral("error"), QStringLiteral("no such thread"));
    } else if (verb == "sent" && words.size() == 2) {
        FakeGmail::Mailbox& box = m_server->gmail().mailbox(QString::fromUtf8(words.at(1)));
        QJsonArray subjects;
        for (const auto& [id, message] : box.messages) {
            if (!message.labelIds.contains(QStringLiteral("SENT")))
                continue;
            // Header names are compared without regard to case, as mail allows "subject" as well
            // as "Subject".
            for (const auto& [name, value] : message.payload.headers) {
                if (name.compare(QLatin1String("Subject"), Qt::CaseInsensitive) == 0)
                    subjects.append(value);
            }
        }
        out.insert(QStringLiteral("subjects"), subjects);
    } else if (verb == "sentmessage" && words.size() >= 3) {
        // The raw bytes of the sent message with that subject (the words after the address).
        FakeGmail::Mailbox& box = m_server->gmail().mailbox(QString::fromUtf8(words.at(1)));
        const QString subject = QString::fromUtf8(words.mid(2).join(' '));
        // The loop does not stop at a match, so of several messages with the same subject the last
        // one visited is answered.
        for (const auto& [id, message] : box.messages) {
            if (!message.labelIds.contains(QStringLiteral("SENT")))
                continue;
            for (const auto& [name, value] : message.payload.headers) {
                if (name.compare(QLatin1String("Subject"), Qt::CaseInsensitive) == 0 && value == subject)
                    out.insert(QStringLiteral("raw"), QString::fromUtf8(message.raw));
            }
        }
        if (!out.contains(QStringLiteral("raw")))
            out.insert(QStringLiteral("error"), QStringLiteral("no such sent message"));
    } else if (verb == "typed") {
        // Each key appears only when its widget exists, so an empty object means that neither is
        // there, while an empty string means one without text.
        if (auto* sheet = m_window->findChild<ComposeSheet*>())
            out.insert(QStringLiteral("composer"), sheet->body()->plainText());
        if (auto* reply = m_window->findChild<InlineReplyComposer*>())
            out.insert(QStringLiteral("reply"), reply->body()->plainText());
    } else if (verb == "phonerow" && words.size() == 2) {
        // Where a row of the phone list lies on the screen, and its thread.
        const int row = words.at(1).toInt();
        auto* list = m_window->findChild<PhoneThreadList*>();
        // A row counts threads, an item counts entries of the list's model. visualRect needs the
        // item and rows() needs the row, so the two must not be mixed up. No list counts as item
        // -1 and leads to the error.
        const int item = list ? list->listModel()->itemOfRow(row) : -1;
        if (list && list->isVisible() && item >= 0) {
            const QRect r = list->visualRect(list->model()->index(item, 0));
            // visualRect is given in the viewport's coordinates, so the viewport does the mapping;
            // the list itself could be off by its frame.
            const QPoint at = list->viewport()->mapToGlobal(r.topLeft());
            out.insert(QStringLiteral("x"), at.x());
            out.insert(QStringLiteral("y"), at.y());
            out.insert(QStringLiteral("width"), r.width());
            out.insert(QStringLiteral("height"), r.height());
            out.insert(QStringLiteral("thread"), list->listModel()->rows().at(row)->id);
            out.insert(QStringLiteral("subject"), list->listModel()->rows().at(row)->subject);
        } else {
            out.insert(QStringLiteral("error"), QStringLiteral("no such phone row shown"));
        }
    } else if (verb == "menurow" && words.size() >= 2) {
        // Where the shown menu row with that text lies on the screen.
        const QString text = QString::fromUtf8(words.mid(1).join(' '));
        for (MailMenuRow* row : m_window->findChildren<MailMenuRow*>()) {
            // Hidden rows with the same text are passed over; the first shown one is answered.
            if (!row->isVisible() || row->text() != text)
                continue;
            const QRect r(row->mapToGlobal(QPoint(0, 0)), row->size());
            out = {{QStringLiteral("x"), r.x()}, {QStringLiteral("y"), r.y()},
                   {QStringLiteral("width"), r.width()}, {QStringLiteral("height"), r.height()}};
            break;
        }
        if (!out.contains(QStringLiteral("x")))
            out.insert(QStringLiteral("error"), QStringLiteral("no such menu row shown"));
    } else if (verb == "labelrow" && words.size() == 2) {
        // A row of the open label picker: its title, check and place on the screen.
        const int row = words.at(1).toInt();
        auto* picker = m_window->findChild<LabelPicker*>();
        // The range is checked before the picker is asked: with 5 rows, 0 to 4 pass. A word that
        // is no number reads as row 0.
        if (picker && picker->isVisible() && row >= 0 && row < picker->rowCount()) {
            const QRect r = picker->rowGeometry(row);
            const QPoint at = picker->mapToGlobal(r.topLeft());
            out = {{QStringLiteral("x"), at.x()}, {QStringLiteral("y"), at.y()},
                   {QStringLiteral("width"), r.width()}, {QStringLiteral("height"), r.height()},
                   {QStringLiteral("title"), picker->rowTitle(row)}, {QStringLiteral("checked"), picker->rowChecked(row)}};
        } else {
            out.insert(QStringLiteral("error"), QStringLiteral("no such label picker row shown"));
        }
    } else if (verb == "widget" && words.size() == 2) {
        // Where a named, shown widget lies on the screen, for tests that point and drag.
        const QString name = QString::fromUtf8(words.at(1));
        // Several widgets may carry the same object name, so hidden ones are skipped and the first
        // shown one is taken.
        for (QWidget* w : m_window->findChildren<QWidget*>(name)) {
            if (!w->isVisible())
                continue;
            insertScreenRect(out, w);
            // A scroll area tells where it is scrolled to.
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                // With both numbers a test can tell the end of the content: scroll equals
                // scrollMax there, and when everything fits both are the same from the start.
                out.insert(QStringLiteral("scroll"), area->verticalScrollBar()->value());
                out.insert(QStringLiteral("scrollMax"), area->verticalScrollBar()->maximum());
            }
            break;
        }
        if (!out.contains(QStringLiteral("x")))
            out.insert(QStringLiteral("error"), QStringLiteral("no such widget shown"));
    } else if (verb == "webbody") {
        // The first mail page on screen: where it lies and what of it is selected.
        for (QWebEngineView* view : m_window->findChildren<QWebEngineView*>()) {
            // A view that lets the mouse through is left out even when visible, since a press at
            // its place would go to what lies beneath it.
            if (!view->isVisible() || view->testAttribute(Qt::WA_TransparentForMouseEvents))
                continue;
            insertScreenRect(out, view);
            out.insert(QStringLiteral("selected"), view->page() ? view->page()->selectedText() : QString());
            break;
        }
        if (!out.contains(QStringLiteral("x")))
            out.insert(QStringLiteral("error"), QStringLiteral("no mail page shown"));
    } else if (verb == "grab" && words.size() == 2) {
        // The window as drawn (web pages included) into a PNG, for a look.
        const QString path = QString::fromUtf8(words.at(1));
        // The pixmap's width and height count device pixels, unlike the places other verbs give:
        // at a scale of 2 a window 800 wide is reported as 1600. A path that cannot be written
        // shows as "saved" false, not as an error.
        const QPixmap shot = m_window->grab();
        out.insert(QStringLiteral("saved"), shot.save(path, "PNG"));
        out.insert(QStringLiteral("width"), shot.width());
        out.insert(QStringLiteral("height"), shot.height());
    } else if (verb == "palette" && words.size() == 2) {
        // A palette chosen while the window runs, as the theme picker does.
        const MailPalette& palette = mailPaletteById(QString::fromUtf8(words.at(1)));
        mailPalette().setValue(palette);
        // Tells the id of the palette that the lookup returned, not the word that was asked for.
        out.insert(QStringLiteral("palette"), palette.id);
    } else {
        out.insert(QStringLiteral("error"), QStringLiteral("unknown request"));
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

QByteArray DemoProbe::state() const
{
    QJsonObject out;
    // The guarded pointer turns null when the window is destroyed; an empty object still gives the
    // client its one line.
    if (!m_window)
        return "{}";
    // Ids go out as hexadecimal text, 255 as "ff", because a 64-bit number may not survive a JSON
    // reader that keeps numbers as doubles.
    out.insert(QStringLiteral("windowId"), QString::number(quint64(m_window->internalWinId()), 16));
    out.insert(QStringLiteral("firstWindowId"), QString::number(m_firstWinId, 16));
    out.insert(QStringLiteral("windowIdChanges"), m_winIdChanges);
    out.insert(QStringLiteral("visible"), m_window->isVisible());
    out.insert(QStringLiteral("active"), m_window->isActiveWindow());
    QWidget* focus = QApplication::focusWidget();
    out.insert(QStringLiteral("focus"), describe(focus));
    Navigator* navigator = m_window->findChild<Navigator*>();
    QJsonArray routes;
    // Stays -1 when nothing has the focus or the focus lies outside the routes.
    int focusRoute = -1;
    if (navigator) {
        const auto& list = navigator->routes();
        for (int i = 0; i < list.size(); ++i) {
            QWidget* widget = list.at(i)->widget();
            routes.append(describe(widget));
            // isAncestorOf() is false for the widget itself, hence the separate comparison. If
            // more than one route matches, the highest index stays.
            if (focus && widget && (widget == focus || widget->isAncestorOf(focus)))
                focusRoute = i;
        }
    }
    out.insert(QStringLiteral("routes"), routes);
    out.insert(QStringLiteral("focusRoute"), focusRoute);
    if (auto* inbox = m_window->findChild<InboxScreen*>()) {
        out.insert(QStringLiteral("cursorRow"), inbox->selectedIndex());
        out.insert(QStringLiteral("newMail"), inbox->newAbove());
        if (const MailController* controller = inbox->inputs().controller)
            out.insert(QStringLiteral("folder"), controller->activeAccount().selectedFolderId);
        const QList<MailThreadPtr> rows = inbox->displayedThreads();
        out.insert(QStringLiteral("rows"), int(rows.size()));
        const int row = inbox->selectedIndex();
        // The cursor may be on no row. With 3 rows the indexes 0 to 2 give a thread; for others
        // the two keys are left out, while "cursorRow" still shows the raw index.
        if (row >= 0 && row < rows.size()) {
            out.insert(QStringLiteral("cursorThread"), rows.at(row)->id);
            out.insert(QStringLiteral("cursorSubject"), rows.at(row)->subject);
        }
    }
    if (auto* line = m_window->findChild<InboxProgressLine*>())
        out.insert(QStringLiteral("progressLine"), line->isVisible());
    QJsonArray paints;
    for (const ListPaint& paint : m_paints) {
        // Milliseconds since the epoch are far below 2^53, so the double holds them exactly.
        paints.append(QJsonObject{{QStringLiteral("at"), double(paint.atMs)},
                                  {QStringLiteral("rows"), paint.rows},
                                  {QStringLiteral("first"), paint.firstThread},
                                  {QStringLiteral("folder"), paint.folder}});
    }
    out.insert(QStringLiteral("listPaints"), m_paintCount);
    out.insert(QStringLiteral("paints"), paints);
    EmailWebViewPool& pool = emailWebViewPool();
    out.insert(QStringLiteral("pooledPages"), int(pool.views().size()));
    out.insert(QStringLiteral("hostedPages"), int(pool.hostedViews().size()));
    // Added up from the pool's own constants, so a test can compare against it without repeating
    // the numbers.
    out.insert(QStringLiteral("poolSize"), EmailWebViewPool::mostHostedViews + EmailWebViewPool::sparesToKeep);
    QJsonArray pages;
    for (PooledEmailView* view : pool.views()) {
        // A page without a known height is reported as 0.
        pages.append(QJsonObject{{QStringLiteral("height"), view->height().value_or(0)},
                                 {QStringLiteral("document"), view->document().has_value()},
                                 {QStringLiteral("adopted"), view->isAdopted()},
                                 {QStringLiteral("resting"), view->isResting()}});
    }
    out.insert(QStringLiteral("pages"), pages);
    if (auto* reader = m_window->findChild<ThreadScreen*>()) {
        // The key is left out when the reader shows no thread, so a test should check that it is
        // there.
        if (MailThreadPtr thread = reader->currentThread())
            out.insert(QStringLiteral("readerThread"), thread->id);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}
