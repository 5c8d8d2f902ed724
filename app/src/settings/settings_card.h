#pragma once

#include <QList>
#include <QWidget>

class QVBoxLayout;

// A rounded card that stacks settings rows at full width, with a divider
// indented 16 px before every row but the first.
class SettingsCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kRadius = 16;
    static constexpr int kDividerIndent = 16;

    explicit SettingsCard(QList<QWidget*> children, QWidget* parent = nullptr);

    // Where the dividers are drawn (tests).
    QList<QLineF> dividers() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QWidget*> m_rows;
    QVBoxLayout* m_layout;
};
