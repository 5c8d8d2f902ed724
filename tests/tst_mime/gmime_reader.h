#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What an independent MIME parser (GMime) reads from a message. Kept behind
// Qt types so that no test source sees the glib headers.

struct GMimeNode
{
    int depth = 0;
    QString type;         // "multipart/mixed", "text/plain", ...
    QString charset;      // the charset parameter, empty when none
    QString encoding;     // Content-Transfer-Encoding as GMime understood it
    QString disposition;  // "inline", "attachment" or empty
    QString filename;     // the disposition's filename parameter
    QString name;         // the content type's name parameter
    QString contentId;
    QStringList headerNames;
    QByteArray content;   // decoded content of a leaf part

    // One line describing everything but the content.
    QString shape() const;
};

struct GMimeMessageView
{
    bool parsed = false;
    QList<QPair<QString, QString>> headers;  // message headers but Content-*, decoded
    QString subject;                         // decoded
    QList<GMimeNode> parts;                  // pre-order walk of the body
    // The To and Cc lists as GMime's address parser reads them: one
    // "name|address" entry per mailbox.
    QStringList to;
    QStringList cc;

    QStringList shapes() const;
    QStringList allHeaderNames() const;
    const GMimeNode* leaf(const QString& type, int index = 0) const;
    QString header(const QString& name) const;
};

bool gmimeAvailable();
GMimeMessageView readWithGMime(const QByteArray& message);
