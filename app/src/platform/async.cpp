/*
 * Runs coroutines that nobody awaits and turns the exception being handled into text.
 * fireAndForget wraps its task in a coroutine that catches every failure and hands it to
 * debugCurrentFailure. Both text functions rethrow the current exception, so call them only inside
 * a catch block: a bare throw without one ends the program.
 */
#include "async.h"

#include "app_exception.h"
#include "debug_log.h"
#include "secure_store.h"

#include <exception>
#include <stdexcept>

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, QString context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        debugCurrentFailure(context + QStringLiteral(": "));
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

void debugCurrentFailure(const QString& prefix)
{
    const std::exception_ptr failure = std::current_exception();
    if (isMissingKeyring(failure))
        return;
    // AppException is caught separately because its detail can say more than what().
    try {
        throw;
    } catch (const AppException& e) {
        qCDebug(mirlDebug).noquote() << prefix + e.detail();
        return;
    } catch (...) {
    }
    qCDebug(mirlDebug).noquote() << prefix + currentExceptionText();
}
