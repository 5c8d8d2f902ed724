#pragma once

#include "models/mail_models.h"

#include <QList>
#include <QString>
#include <QUrl>

// A web or mail link of a conversation: what its row says and where it goes.
struct LinkEntry
{
    QString label;
    QUrl url;

    bool operator==(const LinkEntry&) const = default;
};

// The distinct http, https and mailto links of the thread's messages that
// are not drafts, newest message first: each message's anchors in document
// order, then the bare links of its plain body.
QList<LinkEntry> threadLinks(const MailThread& thread);

// The attachments of the messages that are not drafts, newest message
// first, each message's in its own order, without the inline ones.
QList<MailAttachment> threadPaletteAttachments(const MailThread& thread);
