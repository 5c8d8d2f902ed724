#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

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
//   typed                           the text in the open compose sheet and reply box
// The state also tells when the inbox list was last painted and with which
// rows (the last paints, for measurements), whether the progress line shows
// and how many mail pages the pool keeps. Without a stand-in of the demo's
// own (--google) only "state" answers.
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
    struct ListPaint
    {
        qint64 atMs = 0;  // wall clock, ms since the epoch
        int rows = 0;
        QString firstThread;
        QString folder;  // of the active account
    };
    void notePaint(QWidget* viewport);

    QList<ListPaint> m_paints;  // the latest few, oldest first
    int m_paintCount = 0;
    quint64 m_firstWinId = 0;
    int m_winIdChanges = 0;
};
