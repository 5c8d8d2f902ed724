#pragma once

#include "models/mail_models.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class ClampedLabel;
class QListView;
class Spinner;

// The suggestions as list rows: name and e-mail, and which one is highlighted.
class ContactSuggestionModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { NameRole = Qt::UserRole + 1, EmailRole, HighlightedRole };

    using QAbstractListModel::QAbstractListModel;
    void setContacts(QList<MailContact> contacts, int highlighted);
    const QList<MailContact>& contacts() const { return m_contacts; }
    int highlighted() const { return m_highlighted; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<MailContact> m_contacts;
    int m_highlighted = 0;
};

// Paints one suggestion: the initial in an accent circle, the title (the
// name, else the e-mail) and the e-mail below a name.
class ContactSuggestionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 52;
    static constexpr int kTwoLineHeight = 56;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QString initialFor(const MailContact& contact);
    static QString titleFor(const MailContact& contact);
    // The e-mail under a name; empty when the name is blank.
    static QString subtitleFor(const MailContact& contact);
};

struct ContactSuggestionsInputs
{
    QList<MailContact> suggestions;
    int highlighted = 0;
    bool loading = false;
    std::optional<QString> error;
};

// The panel under the recipient lines: a progress indicator while contacts
// load, the matching contacts, or what went wrong loading them.
class ContactSuggestions : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxHeight = 182;

    explicit ContactSuggestions(std::function<void(MailContact)> onSelect, QWidget* parent = nullptr);

    void setInputs(ContactSuggestionsInputs inputs);
    const ContactSuggestionsInputs& inputs() const { return m_inputs; }

    QListView* list() const { return m_list; }
    ContactSuggestionModel* model() const { return m_model; }
    // The problem line's text; empty while it is not shown.
    QString problemText() const;
    bool isLoadingShown() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(MailContact)> m_onSelect;
    ContactSuggestionsInputs m_inputs;
    ContactSuggestionModel* m_model;
    QListView* m_list;
    Spinner* m_spinner;
    QWidget* m_problemBox = nullptr;  // made for each message
    ClampedLabel* m_problem = nullptr;
};
