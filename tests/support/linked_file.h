#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <utility>

// A link planted where a program keeps a file, pointing to a file of someone
// else's elsewhere: for checking that a writer never writes through it.
class LinkedFile
{
public:
    // Writes `content` to the target and puts the link at `path` (making
    // the folders it needs).
    explicit LinkedFile(QString path, QByteArray content = QByteArrayLiteral("precious"))
        : m_path(std::move(path)), m_target(m_outside.filePath(QStringLiteral("target"))),
          m_content(std::move(content))
    {
        QFile file(m_target);
        m_planted = m_outside.isValid() && file.open(QIODevice::WriteOnly) && file.write(m_content) == m_content.size();
        file.close();
        m_planted = m_planted && QDir().mkpath(QFileInfo(m_path).absolutePath()) && QFile::link(m_target, m_path);
    }

    // Whether the target was written and the link made.
    bool planted() const { return m_planted; }
    const QString& target() const { return m_target; }

    // Empty while the target holds what it was given; otherwise what became of it.
    QString targetFault() const
    {
        QFile file(m_target);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("the target is gone");
        const QByteArray now = file.readAll();
        return now == m_content ? QString() : QStringLiteral("the target now holds \"%1\"").arg(QString::fromUtf8(now));
    }

    // Empty once a writer has put its own file (or nothing) in the link's
    // place and left the target as it was; otherwise what is wrong.
    QString replaceFault() const
    {
        if (QFileInfo(m_path).isSymLink())
            return QStringLiteral("the path is still a link");
        return targetFault();
    }

private:
    QTemporaryDir m_outside;
    QString m_path;
    QString m_target;
    QByteArray m_content;
    bool m_planted = false;
};
