/*
 * Turns hover, focus and press into one highlight, and adds list-like keys to a plain button. The
 * event handlers record the hover or ask for a repaint, and paintHighlight reads the state when
 * painting. Keys that are not handled here go on to QAbstractButton.
 */
#include "widgets/choice_row.h"

#include "theme/mail_colors.h"

#include <QKeyEvent>
#include <QPainter>

ChoiceRow::ChoiceRow(QString title, QString subtitle, QWidget* parent)
    : QAbstractButton(parent), m_title(std::move(title)), m_subtitle(std::move(subtitle))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_title);
    setAccessibleDescription(m_subtitle);
}

bool ChoiceRow::paintHighlight(QPainter& painter)
{
    if (!hasFocus() && !m_hovered && !isDown())
        return false;
    QColor fill = MailColors::text();
    // The strongest state wins and they do not add up: pressed 0.12, else focused 0.10, else
    // hovered 0.06, each scaled by the text colour's own alpha.
    fill.setAlphaF(fill.alphaF() * (isDown() ? 0.12 : (hasFocus() ? 0.10 : 0.06)));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.restore();
    return true;
}

void ChoiceRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintHighlight(p);
}

void ChoiceRow::keyPressEvent(QKeyEvent* event)
{
    // The Enter key of the number pad carries KeypadModifier, so that one is let through;
    // Shift+Down, for example, is left to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // Accepted even on the first or last row, so that the key does not travel on to the parent
        // there.
        event->accept();
        const QList<ChoiceRow*> rows =
            parentWidget() ? parentWidget()->findChildren<ChoiceRow*>(Qt::FindDirectChildrenOnly) : QList<ChoiceRow*>();
        // Neighbours follow the parent's child order, not their position on screen. Without a
        // parent the list is empty: indexOf gives -1, Down makes it 0, and the size check below
        // refuses it.
        const qsizetype next = rows.indexOf(this) + (event->key() == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < rows.size())
            rows[next]->setFocus(Qt::TabFocusReason);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ChoiceRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChoiceRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ChoiceRow::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void ChoiceRow::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}
