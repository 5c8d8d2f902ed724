/*
 * Stacks the mark, the ring and the status line between two equal stretches, which keeps the group
 * centred vertically. MailApp changes the status through setStatus instead of building a new
 * screen, so the ring is not replaced for each new line of text.
 */
#include "shell/loading_mail_screen.h"

#include "widgets/busy_indicator.h"
#include "theme/mail_colors.h"
#include "widgets/mirl_mark.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

LoadingMailScreen::LoadingMailScreen(QString status, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingMailScreen"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new MirlMark(68, this), 0, Qt::AlignHCenter);
    column->addSpacing(22);
    m_progress = new BusyIndicator(26, this);
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    m_status = new QLabel(std::move(status), this);
    m_status->setObjectName(QStringLiteral("loadingStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    QFont font = m_status->font();
    font.setPixelSize(14);
    m_status->setFont(font);
    column->addWidget(m_status);
    column->addStretch(1);
    // Runs last, since it writes to both the ring and the label.
    applyColors();
}

QString LoadingMailScreen::status() const
{
    return m_status->text();
}

void LoadingMailScreen::setStatus(const QString& status)
{
    m_status->setText(status);
}

void LoadingMailScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::background());
}

void LoadingMailScreen::changeEvent(QEvent* event)
{
    // applyColors changes the label's palette, not this widget's own, so it does not bring this
    // handler back into itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QWidget::changeEvent(event);
}

void LoadingMailScreen::applyColors()
{
    m_progress->setColor(MailColors::lavender());
    // Starts from the label's present palette so that its other colour roles are kept.
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, MailColors::textMuted());
    m_status->setPalette(palette);
}
