#pragma once

#include "models/compose_draft.h"
#include "storage/write_chain.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class FileOps;
class Workers;

// Crash-safe copies of what the composers hold while Gmail may not hold it
// yet (draft saves refused, or typed since the last one): one private file
// per composer in "<data folder>/typed", written and deleted off the UI
// thread, each file's steps in order. A copy left behind after a crash or a
// kill gives the text back to the composer it was typed in. Attachments are
// not kept, only the text and its recipients.
class TypedTextCopies
{
public:
    struct Copy
    {
        ComposeDraft draft;
        // The Gmail draft the text was last saved in, to be updated rather than doubled.
        std::optional<QString> draftId;
    };

    // The files live in the data folder under `applicationSupport`.
    TypedTextCopies(QString applicationSupport, Workers& workers, FileOps& ops);

    // The key of the compose sheet's copy, and of a thread's reply box.
    static QString composerKey();
    static QString replyKey(const QString& accountId, const QString& threadId);

    void write(const QString& key, ComposeDraft draft, std::optional<QString> draftId);
    void remove(const QString& key);
    // The copy under `key` once its queued steps are done; none when there is
    // none or it cannot be read.
    QCoro::Task<std::optional<Copy>> read(QString key);
    // Completes once every queued step is done.
    QCoro::Task<> idle();

    // The file of `key` in the data folder `dataFolder`.
    static QString pathOf(const QString& dataFolder, const QString& key);

private:
    void enqueue(const QString& key, std::function<void(const QString& dataFolder)> job);

    QString m_base;
    Workers& m_workers;
    FileOps& m_ops;
    QHash<QString, WriteChain> m_chains;
};
