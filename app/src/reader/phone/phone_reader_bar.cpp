/*
 * Shows a chevron and a label as one flat button at the left of a bar, and runs a replaceable
 * callback on a click. The bar hands text and callback to the button, which measures, shortens and
 * paints the text itself. Colours are looked up during painting, so a palette change only asks for
 * a repaint.
 */
#include "phone_reader_bar.h"

#include "reader/reader_icons.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>

namespace {

constexpr double kChevron = 30;
constexpr double kLabelSize = 19;

class BackButton : public QAbstractButton
{
public:
    explicit BackButton(QWidget* parent)
        : QAbstractButton(parent), m_font(avatar::fontAt(QGuiApplication::font(), kLabelSize, 500))
    {
        setObjectName(QStringLiteral("phone-reader-back"));
        setToolTip(QStringLiteral("Back"));
        setAccessibleName(QStringLiteral("Back"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // Maximum lets the layout shrink the button below its size hint but not widen it, so a
        // long label gives way.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font);
        // The label starts at x = 26 in paintEvent, so a 100 px label asks for 142 px and keeps 16
        // px free after it.
        return {int(std::ceil(kChevron + 2 + fm.horizontalAdvance(text()) + 10)), 48};
    }
    QSize minimumSizeHint() const override { return {int(kChevron) + 10, 48}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            p.setOpacity(0.6);
        const QColor colour = MailColors::lavender();
        p.save();
        p.translate(-6, (height() - kChevron) / 2);
        ReaderIcons::chevronLeft(p, kChevron, colour);
        p.restore();
        const QFontMetricsF fm(m_font);
        const double x = kChevron - 6 + 2;
        p.setFont(m_font);
        p.setPen(colour);
        // The clamp keeps the text width from going negative when the button is narrower than x.
        const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, width() - x));
        p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()), shown);
    }

private:
    QFont m_font;
};

}  // namespace

PhoneReaderBar::PhoneReaderBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phone-reader-bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 16, 0);
    row->setSpacing(0);
    m_button = new BackButton(this);
    row->addWidget(m_button);
    row->addStretch(1);
    connect(&mailPalette(), &MailPaletteNotifier::changed, m_button, qOverload<>(&QWidget::update));
}

void PhoneReaderBar::setLabel(const QString& label)
{
    m_button->setText(label);
    m_button->updateGeometry();
    m_button->update();
}

QString PhoneReaderBar::label() const
{
    return m_button->text();
}

void PhoneReaderBar::setBack(std::function<void()> back)
{
    // Drops the earlier callback first; otherwise one click would run every callback set so far.
    // An empty function is accepted and makes the click do nothing.
    disconnect(m_button, &QAbstractButton::clicked, this, nullptr);
    connect(m_button, &QAbstractButton::clicked, this, [back = std::move(back)] {
        if (back)
            back();
    });
}
