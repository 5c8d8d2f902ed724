#pragma once

#include "models/mail_facts.h"
#include "models/mail_models.h"

#include <QList>

#include <functional>

class QWidget;

// The costly or separately built pieces of a message card, installed by the
// thread screen. An absent factory leaves its piece out: the body then falls
// back to the plain text, and there is no attachment strip or fact bar.
struct ReaderCardParts
{
    // The rendered HTML body; asked only for a message with a non-empty HTML body.
    std::function<QWidget*(const MailMessagePtr& message, QWidget* parent)> richBody;
    // The tiles of the attachments that are not inline; asked only when there are some.
    std::function<QWidget*(QList<MailAttachment> attachments, QWidget* parent)> attachmentStrip;
    // The bar of the practical fact found in the message.
    std::function<QWidget*(const MailFact& fact, QWidget* parent)> factBar;
};
