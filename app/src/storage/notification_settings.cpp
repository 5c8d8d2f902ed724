/*
 * Keeps two on/off switches in memory and mirrors them to a small JSON object on disk. A change is
 * applied and announced at once while its write waits in a queue; a load stores both parsed values
 * and then announces them. The values sit in a shared block that the coroutines hold too, so a
 * load or write can finish after the object is gone.
 */
#include "notification_settings.h"

#include "platform/app_exception.h"
#include "platform/json_writer.h"
#include "storage/settings_file.h"

#include <QJsonObject>
#include <QPointer>

namespace {

const QString kFile = QStringLiteral("notifications.json");

// A missing or null key counts as on, so {"mail": false} turns mail off and leaves meetings on.
// Any other type throws, which makes load set the whole file aside.
bool flagOr(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        throw FormatException(QStringLiteral("\"%1\" is not a flag").arg(key));
    return v.toBool();
}

}  // namespace

NotificationSettings::NotificationSettings(QString applicationSupport, QObject* parent, FileOps& fileOps)
    : QObject(parent), m_base(std::move(applicationSupport)), m_ops(&fileOps)
{
}

QCoro::Task<> NotificationSettings::load()
{
    // The object may be destroyed while the load is suspended, so later steps use these copies and
    // check self before touching a member.
    QPointer<NotificationSettings> self(this);
    const QString base = m_base;
    const auto values = m_values;
    QString path;
    try {
        path = co_await settingsFilePath(base, kFile);
        const std::optional<QJsonDocument> file = readSettingsJson(path);
        if (!file)
            co_return;
        const QJsonDocument& doc = *file;
        if (!doc.isObject())
            throw FormatException(QStringLiteral("The notification switches are not an object."));
        const QJsonObject o = doc.object();
        // Both flags are read before either is stored, so a bad second one cannot leave a
        // half-applied file.
        const bool mail = flagOr(o, u"mail");
        const bool meetings = flagOr(o, u"meetings");
        values->mail = mail;
        values->meetings = meetings;
    } catch (...) {
        setAsideSettingsFile(path);
        co_return;
    }
    if (self && !self->m_disposed)
        emit self->changed();
}

void NotificationSettings::update(std::optional<bool> mail, std::optional<bool> meetings)
{
    const bool newMail = mail.value_or(m_values->mail);
    const bool newMeetings = meetings.value_or(m_values->meetings);
    if (newMail == m_values->mail && newMeetings == m_values->meetings)
        return;
    m_values->mail = newMail;
    m_values->meetings = newMeetings;
    if (!m_disposed)
        emit changed();
    const QString base = m_base;
    FileOps* ops = m_ops;
    const auto values = m_values;
    m_chain.enqueue([base, ops, values] { return writeValues(base, ops, values); });
}

QCoro::Task<> NotificationSettings::writeValues(QString base, FileOps* ops, std::shared_ptr<const Values> values)
{
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        JsonWriter w;
        // The values at the time the write runs, so a burst of changes ends in the last one.
        w.beginObject().field(u"mail", values->mail).field(u"meetings", values->meetings).endObject();
        writeSettingsFile(*ops, path, w.bytes());
    } catch (...) {
    }
}

void NotificationSettings::dispose()
{
    // The flag stops later emits and the disconnect drops receivers already attached; queued
    // writes still run.
    m_disposed = true;
    disconnect(this, &NotificationSettings::changed, nullptr, nullptr);
}
