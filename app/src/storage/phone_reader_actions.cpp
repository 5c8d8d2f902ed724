/*
 * Keeps an ordered list of reader actions and stores it as a JSON array of their names. Every edit
 * builds a new list and passes it to save, which shows it at once, queues the write and waits for
 * it. A load replaces the list only when the whole file is valid. Failures to load or write become
 * a message in the shared state instead of an exception, and that state outlives the object while
 * a coroutine still holds it.
 */
#include "phone_reader_actions.h"

#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/json_writer.h"
#include "storage/settings_file.h"

#include <QJsonArray>

#include <stdexcept>

namespace {

const QString kFile = QStringLiteral("phone_reader_actions.json");

struct ActionInfo
{
    PhoneReaderAction action;
    const char16_t* name;
    const char16_t* label;
};

// infoOf uses the enum value as an index, so the rows must follow the order of the enumerators,
// counted from 0. The name is what the file stores: renaming one makes files that hold the old
// name fail to parse.
constexpr ActionInfo kActions[] = {
    {PhoneReaderAction::archive, u"archive", u"Archive"},
    {PhoneReaderAction::snooze, u"snooze", u"Snooze"},
    {PhoneReaderAction::reply, u"reply", u"Reply"},
    {PhoneReaderAction::menu, u"menu", u"Menu"},
    {PhoneReaderAction::block, u"block", u"Block"},
    {PhoneReaderAction::replyAll, u"replyAll", u"Reply all"},
};

const ActionInfo& infoOf(PhoneReaderAction action) { return kActions[int(action)]; }

// An action added to the table is required unless it is excluded here, and a saved list that lacks
// a required action is rejected as a whole.
bool isRequired(PhoneReaderAction action)
{
    return action != PhoneReaderAction::block && action != PhoneReaderAction::replyAll;
}

// Accepts a file entirely or not at all. ["archive","snooze","reply","menu"] passes; a second
// "menu", a missing "reply" or an unknown name throws.
QList<PhoneReaderAction> parseActions(const QByteArray& bytes)
{
    const QJsonDocument doc = parseSettingsJson(bytes);
    if (!doc.isArray())
        throw FormatException(QStringLiteral("Invalid phone reader actions"));
    QList<PhoneReaderAction> list;
    for (const QJsonValue& v : doc.array()) {
        const auto action = v.isString() ? phoneReaderActionByName(v.toString()) : std::nullopt;
        if (!action)
            throw FormatException(QStringLiteral("Invalid phone reader actions"));
        list.append(*action);
    }
    // Walks the table rather than the list, since only that reveals actions that are absent.
    for (const ActionInfo& info : kActions) {
        const auto count = list.count(info.action);
        if (count > 1 || (count == 0 && isRequired(info.action)))
            throw FormatException(QStringLiteral("Invalid phone reader actions"));
    }
    return list;
}

}  // namespace

QString phoneReaderActionName(PhoneReaderAction action) { return QString::fromUtf16(infoOf(action).name); }

QString phoneReaderActionLabel(PhoneReaderAction action) { return QString::fromUtf16(infoOf(action).label); }

// The match is exact and case-sensitive: "replyAll" is found, "replyall" is not.
std::optional<PhoneReaderAction> phoneReaderActionByName(QStringView name)
{
    for (const ActionInfo& info : kActions) {
        if (name == QStringView(info.name))
            return info.action;
    }
    return std::nullopt;
}

PhoneReaderActions::PhoneReaderActions(QString applicationSupport, QObject* parent, FileOps& fileOps)
    : QObject(parent), m_base(std::move(applicationSupport)), m_ops(&fileOps)
{
}

void PhoneReaderActions::notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<> PhoneReaderActions::load()
{
    QPointer<PhoneReaderActions> self(this);
    const QString base = m_base;
    const auto state = m_state;
    QString path;
    try {
        path = co_await settingsFilePath(base, kFile);
        const auto bytes = readSettingsFile(path);
        if (!bytes)
            co_return;
        // parseActions throws before the assignment happens, so a bad file leaves the current list
        // in place.
        state->actions = parseActions(*bytes);
    } catch (...) {
        setAsideSettingsFile(path);
        debugCurrentFailure(QStringLiteral("Could not load email actions: "));
        state->error = QStringLiteral("Could not load your saved email actions.");
    }
    // Also reached after a failure, so that listeners learn of the new error message. A missing
    // file has already returned without a signal.
    if (self)
        self->notify();
}

QCoro::Task<> PhoneReaderActions::move(int from, int to)
{
    QList<PhoneReaderAction> list = m_state->actions;
    // In a coroutine the exception is kept in the task and reaches the caller when it awaits the
    // result.
    if (from < 0 || from >= list.size() || to < 0 || to >= list.size())
        throw std::out_of_range("PhoneReaderActions::move: position out of range");
    // The item is taken out first, so `to` is its position in the finished list: moving 0 to 2 in
    // archive, snooze, reply, menu gives snooze, reply, archive, menu.
    list.insert(to, list.takeAt(from));
    co_await save(std::move(list));
}

QCoro::Task<> PhoneReaderActions::setEnabled(PhoneReaderAction action, bool enabled)
{
    if (isRequired(action))
        throw std::invalid_argument("Invalid argument (action): only block and replyAll can be switched");
    QList<PhoneReaderAction> list = m_state->actions;
    // Nothing to change, so there is no signal and no new write, but the caller still waits for
    // the writes already queued, as it would after a real change.
    if (list.contains(action) == enabled) {
        co_await m_chain.idle();
        co_return;
    }
    if (enabled) {
        // A menu at the end stays there: enabling block on archive, snooze, reply, menu puts it
        // between reply and menu. If menu stands elsewhere, the action goes last.
        if (!list.isEmpty() && list.last() == PhoneReaderAction::menu)
            list.insert(list.size() - 1, action);
        else
            list.append(action);
    } else {
        list.removeAll(action);
    }
    co_await save(std::move(list));
}

QCoro::Task<> PhoneReaderActions::save(QList<PhoneReaderAction> list)
{
    m_state->actions = list;
    notify();
    QPointer<PhoneReaderActions> self(this);
    const QString base = m_base;
    FileOps* ops = m_ops;
    const auto state = m_state;
    // Each write carries its own copy of the list. The result is held in a local, so the wait
    // needs no member of an object that may be destroyed meanwhile.
    SharedResult<> write =
        m_chain.enqueue([self, base, ops, state, list] { return writeActions(self, base, ops, state, list); });
    co_await write;
}

QCoro::Task<> PhoneReaderActions::writeActions(QPointer<PhoneReaderActions> self, QString base, FileOps* ops,
                                               std::shared_ptr<State> state, QList<PhoneReaderAction> list)
{
    // Remembered so that listeners hear only of a changed message: a second identical failure is
    // silent, while a success after a failure signals that the message is gone.
    const std::optional<QString> errorBefore = state->error;
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        JsonWriter w;
        w.beginArray();
        for (PhoneReaderAction action : list)
            w.value(phoneReaderActionName(action));
        w.endArray();
        writeSettingsFile(*ops, path, w.bytes(), false);
        // A successful write also clears a message left by a failed load.
        state->error.reset();
    } catch (...) {
        debugCurrentFailure(QStringLiteral("Could not save email actions: "));
        state->error = QStringLiteral("Could not save your email actions on this device.");
    }
    if (self && state->error != errorBefore)
        self->notify();
}

void PhoneReaderActions::dispose()
{
    // Read by notify, so a load or write that finishes later stays silent, though it still updates
    // the shared state.
    m_disposed = true;
    disconnect(this, &PhoneReaderActions::changed, nullptr, nullptr);
}
