#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QColor;
class QHBoxLayout;
class QLabel;
class QPushButton;

// A strip at the top of the window that tells of a standing problem for as
// long as it lasts: the text and, when the user can do something about it,
// one button. Its owner hides it once the problem is over.
class NoticeBanner : public QFrame
{
public:
    explicit NoticeBanner(const QString& objectName, QWidget* parent = nullptr);

    // An empty `action` shows no button.
    void setNotice(const QString& text, const QString& action = QString(), std::function<void()> onAction = {});
    QString text() const;
    // Shown only while the notice has an action.
    QPushButton* actionButton() const { return m_action; }

    // What every banner strip of the window shares: its colours and its row.
    static QHBoxLayout* stripRow(QFrame* strip);
    static QPushButton* stripButton(const QString& text, const QColor& color, QWidget* parent);
    static QLabel* stripText(const QString& objectName, QWidget* parent);

private:
    QLabel* m_text;
    QPushButton* m_action;
    std::function<void()> m_onAction;
};
