#pragma once

#include "models/mail_models.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QLabel;

// The From / To / Cc / Date rows under a message card's header.
class MessageDetails : public QWidget
{
    Q_OBJECT

public:
    explicit MessageDetails(MailMessagePtr message, QWidget* parent = nullptr);

    // The rows shown, as (label, value); the Date value without its clock line.
    QList<QPair<QString, QString>> rows() const { return m_rows; }
    // The clock line under the date ("9 AM · CET"), empty without a send time.
    QString clockLine() const { return m_clockLine; }

    // The From value of a message.
    static QString fromText(const MailMessage& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    QList<QPair<QString, QString>> m_rows;
    QString m_clockLine;
    QList<QLabel*> m_labels;
    QList<QLabel*> m_values;
    QLabel* m_clock = nullptr;
};
