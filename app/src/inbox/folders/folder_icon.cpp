/*
 * Picks the paint function for a folder's icon by comparing the id with the fixed ids one after
 * another; the tile delegate calls the result to draw the icon.
 */
#include "inbox/folders/folder_icon.h"

#include "widgets/folder_glyphs.h"
#include "widgets/mail_glyphs.h"


PaintedIcon::PaintFunction folderIcon(const QString& folderId)
{
    if (folderId == QLatin1String("INBOX"))
        return &glyphs::inboxTray;
    if (folderId == QLatin1String("UNREAD"))
        return &glyphs::envelope;
    if (folderId == QLatin1String("STARRED"))
        return &folderglyphs::star;
    if (folderId == QLatin1String("SENT"))
        return &folderglyphs::paperPlane;
    if (folderId == QLatin1String("DRAFT"))
        return &folderglyphs::notePencil;
    if (folderId == QLatin1String("__ALL_MAIL__"))
        return &glyphs::archiveBox;
    if (folderId == QLatin1String("IMPORTANT"))
        return &folderglyphs::doubleChevron;
    if (folderId == QLatin1String("SPAM"))
        return &folderglyphs::shield;
    if (folderId == QLatin1String("TRASH"))
        return &glyphs::trash;
    if (folderId == QLatin1String("CHAT"))
        return &folderglyphs::speechBubble;
    // Ids are matched exactly, case included, so "Inbox" lands here too. The result is never null,
    // and the delegate invokes it without a check.
    return &glyphs::label;
}
