#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class GoogleSignInButton;

// The page of the signed-out phase: the mark, the headline, what the program
// does with the account, the privacy link, the last error (with Retry when
// offered) and the Google sign-in button. A build that cannot sign in says
// why beside the error, and its button stays off. It keeps no state of its own.
class ConnectAccountScreen : public QWidget
{
    Q_OBJECT
public:
    ConnectAccountScreen(std::function<void()> connectAction, std::function<void()> retry,
                         std::optional<QString> error, std::optional<QString> signInProblem = std::nullopt,
                         QWidget* parent = nullptr);

    // For tests and the shell: the parts that come and go.
    QLabel* errorLabel() const { return m_errorLabel; }
    QPushButton* retryButton() const { return m_retryButton; }
    GoogleSignInButton* signInButton() const { return m_signIn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> m_connect;
    std::function<void()> m_retry;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_retryButton = nullptr;
    GoogleSignInButton* m_signIn;
    QScrollArea* m_scroll;
    QWidget* m_content;
};
