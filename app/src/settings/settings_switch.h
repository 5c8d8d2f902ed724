#pragma once

#include <QAbstractButton>

// An on/off switch in the accent colour. It shows the value it is given and
// reports a click as the wish for the other value; it never flips itself.
class SettingsSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SettingsSwitch(bool value, QWidget* parent = nullptr);

    bool value() const { return m_value; }
    QSize sizeHint() const override { return {52, 32}; }

signals:
    void changeRequested(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_value;
};
