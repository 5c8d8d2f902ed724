/*
 * Walks the account's folders rather than the thread's label ids, so an id with no matching folder
 * adds nothing.
 */
#include "inbox/user_label_names.h"

#include "models/mail_models.h"

QStringList userLabelNames(const MailAccount& account, const MailThread& thread)
{
    QStringList names;
    if (thread.labelIds.isEmpty())
        return names;
    for (const MailFolder& folder : account.folders) {
        if (!folder.system && thread.labelIds.contains(folder.id))
            names.append(folder.name);
    }
    return names;
}
