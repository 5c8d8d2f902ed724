#pragma once

#include "fake_google_server.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// Drive v3, the application-data folder of each account (needs the
// "drive.appdata" scope).
//
// Routes:
//   "drive.files.list"    GET    /drive/v3/files            spaces=appDataFolder, q, fields, pageSize, pageToken
//   "drive.files.get"     GET    /drive/v3/files/{id}       alt=media gives the content, else the metadata
//   "drive.files.create"  POST   /upload/drive/v3/files     uploadType=multipart (metadata part, content part)
//   "drive.files.delete"  DELETE /drive/v3/files/{id}       204; 404 once gone
//
// The query language is the part the program uses: clauses joined by
// " and " of the forms name contains '...', name = '...' and
// trashed = false, with "\'" and "\\" escapes. Files are listed in the
// order they were created; pages hold at most `pageSizeLimit` files.
class FakeDrive : public QObject
{
    Q_OBJECT

public:
    struct File
    {
        QString id;
        QString name;
        QByteArray content;
        QDateTime modifiedTime;  // UTC
    };

    explicit FakeDrive(FakeGoogleServer& server);

    // The instance that `server` owns.
    static FakeDrive& of(FakeGoogleServer& server);

    // Test set-up and inspection.
    QString addFile(const QString& email, const QString& name, const QByteArray& content);
    // New content and a later modification time.
    void setContent(const QString& email, const QString& id, const QByteArray& content);
    void removeFile(const QString& email, const QString& id);
    const File* file(const QString& email, const QString& id) const;
    // The account's files, in creation order.
    std::vector<File> files(const QString& email) const;
    QList<QByteArray> contentsNamed(const QString& email, const QString& name) const;

    int pageSizeLimit = 1000;

    // "2026-03-02T08:00:00.000Z"
    static QString rfc3339(const QDateTime& time);

private:
    struct Query
    {
        bool valid = true;
        QStringList contains;
        QStringList equals;
    };

    FakeResponse list(FakeRequest& request);
    FakeResponse get(FakeRequest& request);
    FakeResponse create(FakeRequest& request);
    FakeResponse remove(FakeRequest& request);

    static Query parseQuery(const QString& q);
    static FakeResponse notFound(const QString& id);
    static FakeResponse badRequest(const QString& message);
    QDateTime nextModifiedTime();
    QJsonObject metadata(const File& file, const QStringList& fields) const;

    FakeGoogleServer& m_server;
    std::map<QString, std::vector<File>> m_files;  // by account e-mail
    QDateTime m_lastModified;
};
