/*
 * Sorts folders into groups and then flattens the groups into one list in display order. of() does
 * the filtering; navigable() leaves the groups as they are and only decides whether categories and
 * labels are included. Give both the same filter text, because navigable() uses it to open
 * collapsed groups.
 */
#include "inbox/folders/folder_groups.h"

#include <array>

namespace {

// The array order is the display order, whatever order the account lists its folders in.
constexpr std::array<const char*, 7> kOrderedSystem = {"INBOX", "STARRED", "IMPORTANT", "SENT",
                                                        "DRAFT", "__ALL_MAIL__", "UNREAD"};

bool isKnownSystem(const QString& id)
{
    for (const char* known : kOrderedSystem)
        if (id == QLatin1String(known))
            return true;
    // Counted as known although not in the array, so that of() does not add them to the system
    // group; they form a group of their own.
    return id == QLatin1String("SPAM") || id == QLatin1String("TRASH");
}

// The query must already be in lower case, as folderQuery() returns it; only the folder name is
// lowered here.
bool matches(const MailFolder& folder, const QString& query)
{
    return query.isEmpty() || folder.name.toLower().contains(query);
}

// The result points into the account's own list and is valid only while that list stays unchanged.
const MailFolder* findFolder(const MailAccount& account, const QString& id)
{
    for (const MailFolder& folder : account.folders)
        if (folder.id == id)
            return &folder;
    return nullptr;
}

}  // namespace

// A filter of nothing but spaces becomes empty and so counts as no filter.
QString folderQuery(const QString& filter)
{
    return filter.trimmed().toLower();
}

FolderGroups FolderGroups::of(const MailAccount& active, const QList<MailAccount>& labelAccounts,
                              const QString& filter)
{
    const QString query = folderQuery(filter);
    FolderGroups groups;
    for (const char* id : kOrderedSystem)
        if (const MailFolder* folder = findFolder(active, QLatin1String(id)); folder && matches(*folder, query))
            groups.system.append(*folder);
    // Adds system folders the array does not name, in the account's order, after the named ones.
    for (const MailFolder& folder : active.folders)
        if (folder.system && !isKnownSystem(folder.id) && !folder.id.startsWith(QLatin1String("CATEGORY_"))
            && matches(folder, query))
            groups.system.append(folder);
    for (const MailFolder& folder : active.folders)
        if (folder.id.startsWith(QLatin1String("CATEGORY_")) && matches(folder, query))
            groups.categories.append(folder);
    // Without label accounts, the active account supplies the labels.
    const QList<MailAccount> accounts = labelAccounts.isEmpty() ? QList<MailAccount>{active} : labelAccounts;
    for (const MailAccount& account : accounts) {
        FolderLabelGroup group{account, {}};
        for (const MailFolder& folder : account.folders)
            if (!folder.system && matches(folder, query))
                group.labels.append(folder);
        // An account without matching labels gets no group, so no empty heading is left.
        if (!group.labels.isEmpty())
            groups.labels.append(std::move(group));
    }
    for (const char* id : {"SPAM", "TRASH"})
        if (const MailFolder* folder = findFolder(active, QLatin1String(id)); folder && matches(*folder, query))
            groups.spamAndTrash.append(*folder);
    return groups;
}

QList<FolderEntry> FolderGroups::navigable(const MailAccount& active, bool categoriesExpanded, bool labelsExpanded,
                                           const QString& filter) const
{
    const bool filtering = !folderQuery(filter).isEmpty();
    QList<FolderEntry> entries;
    for (const MailFolder& folder : system)
        entries.append({active, folder});
    if (categoriesExpanded || filtering)
        for (const MailFolder& folder : categories)
            entries.append({active, folder});
    // A filter opens collapsed groups so that matches are not left out. Label entries carry their
    // group's account, which need not be the active one.
    if (labelsExpanded || filtering)
        for (const FolderLabelGroup& group : labels)
            for (const MailFolder& folder : group.labels)
                entries.append({group.account, folder});
    for (const MailFolder& folder : spamAndTrash)
        entries.append({active, folder});
    return entries;
}
