/*
 * Keeps the calendar choices in one shared state that is filled from a JSON file and written back
 * after changes. load() merges the file into the state, the setters change the state at once and
 * queue a write, and the write chain runs those writes in order. Reading and writing are static
 * and hold the state by shared pointer, so neither depends on this object staying alive.
 */
#include "calendar_visibility.h"

#include "platform/app_exception.h"
#include "platform/json_writer.h"
#include "storage/settings_file.h"

#include <QJsonObject>

namespace {

const QString kFile = QStringLiteral("calendars.json");

}  // namespace

QCoro::Task<> CalendarVisibility::load()
{
    if (!m_load.isValid())
        m_load = SharedResult<>::start(read(m_base, m_state));
    // The copy belongs to this coroutine, so the wait itself no longer uses the member.
    const SharedResult<> load = m_load;
    co_await load;
}

QCoro::Task<> CalendarVisibility::read(QString base, std::shared_ptr<State> state)
{
    // Declared outside the try block so the handler can name the file; it is still empty when
    // finding the path is what failed.
    QString path;
    try {
        path = co_await settingsFilePath(base, kFile);
        const std::optional<QJsonDocument> file = readSettingsJson(path);
        if (!file)
            co_return;
        const QJsonDocument& doc = *file;
        if (!doc.isObject())
            throw FormatException(QStringLiteral("The calendar choices are not an object."));
        const QJsonObject o = doc.object();
        // Whatever was set in memory while the file was loading wins over the file.
        const QJsonValue panel = o.value(u"todayPanel");
        // A value of another type is ignored and does not make the whole file bad.
        if (panel.isBool() && !state->todayPanel)
            state->todayPanel = panel.toBool();
        const QJsonValue events = o.value(u"todayEvents");
        if (events.isBool() && !state->todayEvents)
            state->todayEvents = events.toBool();
        const QJsonValue shown = o.value(u"shown");
        if (shown.isObject()) {
            const QJsonObject map = shown.toObject();
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (it.value().isBool() && !state->shown.contains(it.key()))
                    state->store(it.key(), it.value().toBool());
            }
        }
    } catch (...) {
        setAsideSettingsFile(path);
    }
}

bool CalendarVisibility::shown(const QString& key, bool fallback) const
{
    const auto it = m_state->shown.constFind(key);
    return it == m_state->shown.cend() ? fallback : it.value();
}

void CalendarVisibility::set(const QString& key, bool shown)
{
    // Compared with the stored flag, not with a fallback, so a first choice is stored even if it
    // equals what was shown.
    const auto it = m_state->shown.constFind(key);
    if (it != m_state->shown.cend() && it.value() == shown)
        return;
    m_state->store(key, shown);
    queueWrite();
}

void CalendarVisibility::setTodayPanel(bool on)
{
    // Here the default counts as the current value: turning the panel on when nothing is stored
    // writes nothing.
    if (todayPanel() == on)
        return;
    m_state->todayPanel = on;
    queueWrite();
}

void CalendarVisibility::setTodayEvents(bool on)
{
    if (todayEvents() == on)
        return;
    m_state->todayEvents = on;
    queueWrite();
}

void CalendarVisibility::queueWrite()
{
    const QString base = m_base;
    FileOps* ops = m_ops;
    // Shares the live state and takes no snapshot. Two quick changes queue two writes, and the
    // first may already contain both.
    std::shared_ptr<const State> state = m_state;
    m_chain.enqueue([base, ops, state] { return write(base, ops, state); });
}

QCoro::Task<> CalendarVisibility::write(QString base, FileOps* ops, std::shared_ptr<const State> state)
{
    // A failed write is dropped, but each write holds the full state, so the next change saves
    // everything again.
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        // The values at the time the write runs.
        JsonWriter w;
        w.beginObject().key(u"shown").beginObject();
        // Follows the stored key order, since a QHash has no fixed order and would shuffle the
        // file.
        for (const QString& key : state->order)
            w.field(key, state->shown.value(key));
        w.endObject();
        // An unset choice is left out, so the next start still uses the default.
        if (state->todayPanel)
            w.field(u"todayPanel", *state->todayPanel);
        if (state->todayEvents)
            w.field(u"todayEvents", *state->todayEvents);
        w.endObject();
        writeSettingsFile(*ops, path, w.bytes());
    } catch (...) {
    }
}
