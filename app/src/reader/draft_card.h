#pragma once

#include "models/mail_models.h"

#include <QWidget>

#include <functional>

class GlyphButton;
class LabelButton;
class PaintedText;

// A saved draft in the conversation: "Draft", its recipients and up to six
// lines of its text, with Edit and a discard button. A click on the card
// edits it. Without an operation its button is greyed.
class DraftCard : public QWidget
{
    Q_OBJECT

public:
    DraftCard(MailMessagePtr draft, std::function<void()> edit, std::function<void()> discard,
              QWidget* parent = nullptr);

    const MailMessagePtr& draft() const { return m_draft; }
    LabelButton* editButton() const { return m_editButton; }
    GlyphButton* discardButton() const { return m_discardButton; }
    QString recipientsText() const;
    QString bodyText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MailMessagePtr m_draft;
    std::function<void()> m_edit;
    std::function<void()> m_discard;
    QWidget* m_card;
    PaintedText* m_to;
    PaintedText* m_body;
    LabelButton* m_editButton;
    GlyphButton* m_discardButton;
};
