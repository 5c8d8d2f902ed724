#pragma once

#include <QPointer>
#include <QWidget>

// The full-screen page the phone reply is written on: the composer filling
// the page on the background colour.
class PhoneReplyPage : public QWidget
{
    Q_OBJECT

public:
    // Takes `composer` as its child.
    explicit PhoneReplyPage(QWidget* composer, QWidget* parent = nullptr);

    QWidget* composer() const { return m_composer; }

private:
    void applyColors();

    QPointer<QWidget> m_composer;
};
