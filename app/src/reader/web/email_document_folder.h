#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The folder that e-mail documents are served from: a private folder (0700)
// "mirl_mail_email_documents" in the temporary directory, holding one
// subfolder per running process, named by its process id, beside a lock
// file that the process holds for its life. At start the process empties its
// own subfolder and removes the subfolders of processes that are gone; a
// running process's subfolder is never touched. Files are written 0600,
// created exclusively and never through a link already in place.
class EmailDocumentFolder
{
public:
    // Throws AppException when the folder cannot be made safely.
    explicit EmailDocumentFolder(const QString& temporaryDirectory, qint64 processId = -1);
    ~EmailDocumentFolder();
    EmailDocumentFolder(const EmailDocumentFolder&) = delete;
    EmailDocumentFolder& operator=(const EmailDocumentFolder&) = delete;

    static constexpr const char* folderName = "mirl_mail_email_documents";

    // This process's subfolder.
    QString path() const { return m_path; }

    // Writes a new file (fails when the name is taken, by a link or a file).
    void write(const QString& fileName, const QByteArray& bytes) const;
    // The contents of a regular file of ours; none for anything else.
    std::optional<QByteArray> read(const QString& fileName) const;
    // Deletes the file; a missing file is fine.
    void remove(const QString& fileName) const;

    // Names that write, read and remove accept: "<view>-<generation>.html".
    static bool isDocumentFileName(const QString& fileName);

private:
    QString m_path;
    int m_lockFd = -1;
};
