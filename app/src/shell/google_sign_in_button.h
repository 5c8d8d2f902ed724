#pragma once

#include <QAbstractButton>

// Google's "Sign in with Google" button, drawn 235 by 55: a white pill with
// a grey outline, the four-colour G and the label; faded while disabled.
class GoogleSignInButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit GoogleSignInButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {235, 55}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
