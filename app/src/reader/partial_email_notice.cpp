/*
 * Shows either a turning arc with a loading text or an error glyph with a Retry button. The state
 * is fixed at construction, so going from loading to failed takes a new notice. The icon widget
 * only reserves space in the row; this widget's paintEvent draws into its geometry, and the ticker
 * advances the angle that it reads.
 */
#include "partial_email_notice.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/frame_ticker.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_text.h"

#include <QHBoxLayout>
#include <QPainter>

PartialEmailNotice::PartialEmailNotice(bool failed, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), m_failed(failed)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 14, 0, 8);
    row->setSpacing(0);
    m_icon = new QWidget(this);
    m_icon->setFixedSize(failed ? QSize(18, 18) : QSize(14, 14));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    m_text = new PaintedText(14, 400, &MailColors::textMuted, this);
    m_text->setText(failed ? QStringLiteral("Couldn't load this email, only its preview.")
                           : QStringLiteral("Loading the whole email..."));
    m_text->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    if (failed) {
        row->addSpacing(6);
        LabelButton::Look look;
        look.textSize = 14;
        look.weight = 600;
        look.color = &MailColors::text;
        look.padding = QMargins(6, 2, 6, 2);
        m_retry = new LabelButton(QStringLiteral("Retry"), look, this);
        // Without a callback the button is still shown, but disabled.
        m_retry->setEnabled(bool(retry));
        connect(m_retry, &QAbstractButton::clicked, this, [retry] {
            if (retry)
                retry();
        });
        row->addWidget(m_retry, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    if (!failed) {
        // One turn in 720 ms.
        m_ticker = new FrameTicker(this, [this] {
            // The step is cut to whole degrees: an interval of 16 ms would give 360 * 16 / 720 =
            // 8. The remainder keeps the angle below 360.
            m_angle = (m_angle + int(360 * FrameTicker::kInterval.count() / 720)) % 360;
            // Repaints only the spinner's area, not the text, on each tick.
            update(m_icon->geometry());
        });
    }
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

QString PartialEmailNotice::text() const
{
    return m_text->text();
}

QRect PartialEmailNotice::spinnerRect() const
{
    return m_icon->geometry();
}

void PartialEmailNotice::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(m_icon->geometry());
    if (m_failed) {
        p.translate(box.topLeft());
        glyphs::errorOutline(p, box.width(), MailColors::textMuted());
        return;
    }
    p.setPen(QPen(MailColors::textMuted(), 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The box shrinks by 1, half the pen width, to keep the stroke inside. Qt counts arcs in
    // sixteenths of a degree, counter-clockwise, so the negated start turns the arc clockwise; the
    // 270-degree span leaves a quarter open.
    p.drawArc(box.adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
}
