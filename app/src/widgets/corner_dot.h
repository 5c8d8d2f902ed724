#pragma once

#include <QColor>
#include <QWidget>

// The small filled circle laid over a button's corner (new triage groups,
// waiting invitations). It lets the pointer through and follows the palette;
// the owner places and shows it.
class CornerDot : public QWidget
{
public:
    static constexpr int kSize = 8;

    CornerDot(QWidget* parent, QColor (*color)());

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor (*m_color)();
};
