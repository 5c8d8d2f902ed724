#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class BusyIndicator;

// The page shown while the root state loads: the mark, a turning progress
// ring and one status line.
class LoadingMailScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingMailScreen(QString status, QWidget* parent = nullptr);

    QString status() const;
    void setStatus(const QString& status);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    BusyIndicator* m_progress;
    QLabel* m_status;
};
