#pragma once

#include <QObject>
#include <QPointer>

class FakeGoogleServer;
class QLocalServer;
class QLocalSocket;
class QWidget;

// A local socket through which a test that drives the demo with real key
// presses can see what came of them: the window's id and whether it was ever
// made again, where the keyboard focus is, the routes on screen, the inbox
// cursor and the thread the reader shows, and what the stand-in now holds.
// One request per line, one JSON answer per line:
//   state
//   labels <thread id>              the labels of the thread's messages
//   sent <email>                    subjects of the messages labelled SENT
// Test tooling only: the demo opens it with --probe <socket path>.
class DemoProbe : public QObject
{
    Q_OBJECT

public:
    DemoProbe(QWidget* window, FakeGoogleServer* server, QObject* parent = nullptr);
    bool listen(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);
    QByteArray answer(const QByteArray& request);
    QByteArray state() const;

    QPointer<QWidget> m_window;
    FakeGoogleServer* m_server;
    QLocalServer* m_listener;
    quint64 m_firstWinId = 0;
    int m_winIdChanges = 0;
};
