/*
 * Builds the notice strip and the styled parts that other strips of the window reuse. The
 * constructor lays out the text and a hidden button once; setNotice then replaces the text, the
 * button and its callback together, and a click runs whichever callback is stored at that moment.
 * Showing or hiding the strip itself is left to its owner.
 */
#include "shell/notice_banner.h"

#include "theme/mail_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// Installs the layout on the strip, so call it once per strip and before adding anything to the
// row.
QHBoxLayout* NoticeBanner::stripRow(QFrame* strip)
{
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, MailColors::surfaceRaised());
    palette.setColor(QPalette::WindowText, MailColors::text());
    strip->setPalette(palette);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(12);
    return row;
}

QPushButton* NoticeBanner::stripButton(const QString& text, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    // name() yields #rrggbb, so an alpha value in the colour is dropped.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "padding: 6px 10px; }")
                              .arg(color.name()));
    return button;
}

QLabel* NoticeBanner::stripText(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // A notice containing angle brackets appears as written instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    return label;
}

NoticeBanner::NoticeBanner(const QString& objectName, QWidget* parent) : QFrame(parent)
{
    setObjectName(objectName);
    QHBoxLayout* row = stripRow(this);
    m_text = stripText(objectName + QStringLiteral("-text"), this);
    row->addWidget(m_text, 1);
    m_action = stripButton(QString(), MailColors::lavender(), this);
    m_action->setObjectName(objectName + QStringLiteral("-action"));
    m_action->hide();
    row->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The action may replace the notice: call a copy.
        const std::function<void()> action = m_onAction;
        if (action)
            action();
    });
}

void NoticeBanner::setNotice(const QString& text, const QString& action, std::function<void()> onAction)
{
    m_text->setText(text);
    m_action->setText(action);
    m_action->setVisible(!action.isEmpty());
    // Leaving out onAction clears the former callback, so an old action cannot outlast its notice.
    m_onAction = std::move(onAction);
}

QString NoticeBanner::text() const
{
    return m_text->text();
}
