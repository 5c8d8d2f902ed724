#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;

// The "Add link" dialog's content: one address field that starts with
// "https://", then Cancel and Add. Add (or Enter) closes it with the
// trimmed address; anything else closes it with nothing.
class LinkDialog : public QWidget
{
    Q_OBJECT

public:
    explicit LinkDialog(QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }

private:
    void add();

    QLineEdit* m_field;
};

// Shows the dialog over the navigator of `context` and completes with the
// address, or with nothing when it was cancelled or dismissed.
QCoro::Task<std::optional<QString>> showLinkDialog(QWidget* context);
