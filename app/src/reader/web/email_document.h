#pragma once

#include "models/mail_models.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Image map: image key (content id, "cid:" + content id, content location,
// remote source as written, its absolute address) to a data URL, in the
// order the keys were first added.
using EmailImageMap = QList<std::pair<QString, QString>>;

// The whole page of one mail body. A pure function of its inputs: equal
// inputs give byte-identical documents, which is how a prerendered view is
// found again. The mail's HTML is expected sanitised; the page's security
// policy allows no script but our own whatever it holds.
QString buildRichEmailDocument(const QString& html, const EmailImageMap& images);

// The fixed start of every document, up to and including the element that
// carries the page's security policy.
const QByteArray& emailDocumentHead();

// Dark-scheme media features in the mail never match: the page keeps the
// mail's light design.
QString lightOnlyEmailHtml(const QString& html);

// The document of a message, with its inline pictures and the prefetched ones.
QString emailDocumentForMessage(const MailMessage& message, const EmailImageMap& images);

// The given map plus the data URLs of the inline attachments that came with
// their data (data that is not base64 is skipped).
EmailImageMap initialEmailImages(const QList<MailAttachment>& attachments, const EmailImageMap& images);

// Adds the attachment's keys for `url`; a key already there keeps its place.
void addInlineImageAliases(EmailImageMap& map, const MailAttachment& attachment, const QString& url);

// Whether the map already resolves the attachment.
bool hasInlineImage(const EmailImageMap& map, const MailAttachment& attachment);
