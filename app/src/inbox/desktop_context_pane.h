#pragma once

#include "models/mail_models.h"

#include <QWidget>

#include <optional>

class PaintedText;
class QStackedLayout;
class QVBoxLayout;

// The side pane about the selected conversation's sender: name, address,
// the subjects of up to six of the sender's threads in the account's loaded
// folder, the thread's label; "No conversation selected" without a thread.
class DesktopContextPane : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxSubjects = 6;

    // What the pane shows, worked out from its inputs.
    struct View
    {
        bool hasThread = false;
        QString sender;
        QString email;
        QStringList subjects;
        int ownSubject = -1;  // the index of the selected thread's own subject
        QString label;        // empty: no label line

        bool operator==(const View& o) const = default;
        static View of(const MailThreadPtr& thread, const MailAccount& account);
    };

    explicit DesktopContextPane(QWidget* parent = nullptr);

    // The thread may be null; changes made in place to the thread show on the next call.
    void setInputs(MailThreadPtr thread, MailAccount account);
    const View& view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply();

    View m_view;
    QStackedLayout* m_modes;
    QWidget* m_empty;
    QWidget* m_details;
    PaintedText* m_sender;
    PaintedText* m_email;
    QVBoxLayout* m_subjectColumn;
    QList<PaintedText*> m_subjects;
    QWidget* m_labelRow;
    PaintedText* m_label;
};
