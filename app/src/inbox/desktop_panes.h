#pragma once

#include "models/mail_models.h"

#include <QWidget>

#include <optional>

class DesktopContextPane : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopContextPane(QWidget* parent = nullptr) : QWidget(parent) {}
    void setInputs(MailThreadPtr thread, MailAccount account) { m_thread = thread; m_account = account; }
    MailThreadPtr thread() const { return m_thread; }
private:
    MailThreadPtr m_thread;
    MailAccount m_account;
};

class DesktopEmptySearch : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopEmptySearch(QWidget* parent = nullptr) : QWidget(parent) {}
    void setInputs(QString, bool, std::optional<QString>) {}
signals:
    void clearRequested();
};

class EmptyFolder : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyFolder(QWidget* parent = nullptr) : QWidget(parent) {}
    void setFolderName(QString name) { m_name = name; }
private:
    QString m_name;
};

class PendingUpdatesPill : public QWidget
{
    Q_OBJECT
public:
    explicit PendingUpdatesPill(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("inbox-new-mail-pill"));
        hide();
    }
    void setCount(int count) { m_count = count; setVisible(count >= 1); }
    int count() const { return m_count; }
signals:
    void clicked();
private:
    int m_count = 0;
};
