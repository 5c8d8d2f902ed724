#pragma once

#include <QWidget>

// The 1 px rule between two messages of the phone reader and the gap below it.
class PhoneMessageRule : public QWidget
{
    Q_OBJECT

public:
    explicit PhoneMessageRule(int gap, QWidget* parent = nullptr);

    int gap() const { return m_gap; }
    QSize sizeHint() const override { return {0, 1 + m_gap}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_gap;
};
