#pragma once

#include "models/mail_models.h"

#include <QList>
#include <QString>

// One pickable entry of the folder panel: a folder with the account it belongs to.
struct FolderEntry
{
    MailAccount account;
    MailFolder folder;
};

// The user labels of one account, as listed under "Labels".
struct FolderLabelGroup
{
    MailAccount account;
    QList<MailFolder> labels;
};

// The panel's folders for a filter, worked out afresh on every rebuild.
struct FolderGroups
{
    QList<MailFolder> system;
    QList<MailFolder> categories;
    QList<FolderLabelGroup> labels;  // accounts without a matching label are left out
    QList<MailFolder> spamAndTrash;

    // `labelAccounts` empty: the active account's labels alone.
    static FolderGroups of(const MailAccount& active, const QList<MailAccount>& labelAccounts,
                           const QString& filter);

    // The keyboard order, which is also the order on screen.
    QList<FolderEntry> navigable(const MailAccount& active, bool categoriesExpanded, bool labelsExpanded,
                                 const QString& filter) const;
    bool hasLabels() const { return !labels.isEmpty(); }
};

// The trimmed, lower-cased filter text.
QString folderQuery(const QString& filter);
