#pragma once

#include "platform/app_exception.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

// The test objects of this executable, run one after another by main().
QObject* newMailRecordTests();
QObject* newTimeLabelTests();
QObject* newComposeDraftTests();
QObject* newMailFilterTests();
QObject* newPendingOperationTests();
QObject* newSearchRecordTests();
QObject* newMailtoTests();

namespace records_test {

// Expected bytes of a stored or sent form, without a trailing line break.
inline QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(MIRL_FIXTURES_DIR "/records/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("missing fixture ") + name.toUtf8();
    return f.readAll().trimmed();
}

inline QJsonObject object(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning("test JSON does not parse: %s", json.constData());
    return doc.object();
}

// The message of the FormatException that `read` throws, or a null text.
inline QString formatError(const std::function<void()>& read)
{
    try {
        read();
    } catch (const FormatException& e) {
        return e.message().isNull() ? QStringLiteral("") : e.message();
    }
    return {};
}

}  // namespace records_test
