#pragma once

#include <QWidget>

class QPainter;

// The merged view of all accounts: "All" in a lavender ring.
class AllAccountsAvatar : public QWidget
{
    Q_OBJECT

public:
    explicit AllAccountsAvatar(double size = 40, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
};
