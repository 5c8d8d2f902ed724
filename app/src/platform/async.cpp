#include "async.h"

#include <QDebug>

#include <exception>
#include <stdexcept>

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, QString context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qDebug().noquote() << context + QStringLiteral(": ") + currentExceptionText();
    }
}

}  // namespace

void fireAndForget(QCoro::Task<> task, QString context)
{
    // The returned task is dropped; QCoro keeps the coroutine alive until it ends.
    auto detached = runDetached(std::move(task), std::move(context));
    Q_UNUSED(detached);
}

QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
