#pragma once

#include <QAbstractButton>
#include <QString>

// A pressable row of a choice sheet: a rounded highlight while hovered,
// focused or pressed; Enter presses it; Up and Down move the focus to the
// neighbouring row of the same parent. Subclasses draw or lay out the rest.
class ChoiceRow : public QAbstractButton
{
    Q_OBJECT

public:
    ChoiceRow(QString title, QString subtitle, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& subtitle() const { return m_subtitle; }

protected:
    // Draws the highlight; returns whether one was drawn.
    bool paintHighlight(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_title;
    QString m_subtitle;
    bool m_hovered = false;
};
