#pragma once

#include "models/mail_filter.h"
#include "models/mail_models.h"

#include <QCoroTask>
#include <QMetaType>
#include <QWidget>

#include <functional>
#include <optional>

class BusyIndicator;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What a created filter did: how many conversations it changed at once
// (0 when not applied to existing mail) and the filter sent.
struct CreateFilterResult
{
    int changed = 0;
    MailFilter filter;
};

Q_DECLARE_METATYPE(CreateFilterResult)

// "Filter created · 3 conversations archived and marked read".
QString createdFilterMessage(const CreateFilterResult& result);

// Turns one conversation into a Gmail filter: From, To, Subject and words,
// archive and/or mark read, and whether to do the same to mail already here.
// The caller's operation creates it; a missing permission offers the
// caller's grant operation instead.
class CreateFilterSheet : public QWidget
{
    Q_OBJECT

public:
    using CreateFilter = std::function<QCoro::Task<int>(MailThreadPtr thread, MailFilter filter, bool applyToExisting)>;

    CreateFilterSheet(MailThreadPtr thread, QString accountEmail, CreateFilter createFilter,
                      std::function<void()> grantPermissions, QWidget* parent = nullptr);

    // The width of the labels' column beside the text fields.
    static int labelColumn();

    MailFilter filter() const;
    bool isReady() const;
    bool isBusy() const { return m_busy; }
    // The failure or hint shown under the form; empty when none.
    QString messageText() const;
    QPushButton* createButton() const { return m_create; }
    QPushButton* grantButton() const { return m_grant; }

    QCoro::Task<> submit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* addField(class QGridLayout* grid, int row, const QString& label, const QString& key,
                        const QString& text);
    void refresh();

    MailThreadPtr m_thread;
    QString m_email;
    CreateFilter m_createFilter;
    std::function<void()> m_grantPermissions;
    QList<QLineEdit*> m_fields;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_subject = nullptr;
    QLineEdit* m_words = nullptr;
    QCheckBox* m_archive = nullptr;
    QCheckBox* m_markRead = nullptr;
    QCheckBox* m_applyExisting = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_grant = nullptr;
    BusyIndicator* m_spinner = nullptr;
    bool m_busy = false;
    bool m_needsPermission = false;
    std::optional<QString> m_failure;
};

// Shows the sheet; completes with the result when a filter was created, else none.
QCoro::Task<std::optional<CreateFilterResult>> showCreateFilterSheet(QWidget* context, MailThreadPtr thread,
                                                                     QString accountEmail,
                                                                     CreateFilterSheet::CreateFilter createFilter,
                                                                     std::function<void()> grantPermissions);
