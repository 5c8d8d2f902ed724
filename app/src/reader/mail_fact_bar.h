#pragma once

#include "models/mail_facts.h"

#include <QWidget>

class ElidedLabel;
class QPushButton;

// The card above a message body that carries a parcel, a flight or a
// receipt: a kind badge, the headline and detail, a button that copies the
// code and one that opens the fact's link. Rebuilt with its message card.
class MailFactBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxCodeShown = 14;
    static constexpr int maxLinkLabel = 22;

    explicit MailFactBar(MailFact fact, bool phone = false, QWidget* parent = nullptr);

    const MailFact& fact() const { return m_fact; }
    QWidget* box() const { return m_box; }
    ElidedLabel* titleLabel() const { return m_title; }
    ElidedLabel* detailLabel() const { return m_detail; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* openButton() const { return m_open; }

    // The copy button's label: the code, or "…" and its last 8 characters when longer than 14.
    static QString codeText(const QString& code);
    // The open button's label: the link label, or "Open" when it is empty or longer than 22.
    static QString openText(const QString& linkLabel);
    // The copy button's style sheet.
    static QString buttonStyle();

private:
    void copyCode();

    MailFact m_fact;
    QWidget* m_box = nullptr;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_detail = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_open = nullptr;
};
