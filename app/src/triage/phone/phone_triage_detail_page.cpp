/*
 * Shows a detail widget in a scroll area under a back button. The caller supplies a builder rather
 * than a widget, and both setDetail() and a palette change run it to replace the scrolled content.
 * The page ends by closing its own route, with an action value from closeWith() or with none from
 * goBack().
 */
#include "phone_triage_detail_page.h"

#include "finger_scroll.h"

#include "theme/mail_colors.h"
#include "widgets/thin_scroll_bar.h"
#include "theme/mail_palette.h"
#include "widgets/label_button.h"
#include "widgets/navigator.h"
#include "widgets/touch_scroll.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

void chevronBack(QPainter& p, double size, const QColor& color)
{
    // The points lie on a 24-unit grid scaled to size: at 22 the tip (8, 12) lands near (7.3, 11).
    const double s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{QPointF(15 * s, 5 * s), QPointF(8 * s, 12 * s), QPointF(15 * s, 19 * s)});
}

}  // namespace

PhoneTriageDetailPage::PhoneTriageDetailPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("triage-detail-page"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(4, 8, 12, 4);
    LabelButton::Look look;
    look.glyph = &chevronBack;
    look.glyphSize = 22;
    look.glyphGap = 2;
    look.textSize = 16;
    look.color = &MailColors::lavender;
    look.padding = QMargins(6, 8, 12, 8);
    auto* back = new LabelButton(QStringLiteral("Triage"), look, m_bar);
    back->setObjectName(QStringLiteral("triage-detail-back"));
    connect(back, &QAbstractButton::clicked, this, &PhoneTriageDetailPage::goBack);
    bar->addWidget(back);
    bar->addStretch(1);
    layout->addWidget(m_bar);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    TouchScroll::attach(m_scroll);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll, 1);
    m_fingerScroll = new FingerScroll(m_scroll);
    // Needs m_scroll, which it styles, so it runs after the scroll area is made.
    applyColours();
    // The page is the connection's context, so the lambda is not called once the page is
    // destroyed.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        applyColours();
        rebuildDetail();
    });
}

void PhoneTriageDetailPage::setDetail(std::function<QWidget*()> build)
{
    m_build = std::move(build);
    rebuildDetail();
}

void PhoneTriageDetailPage::rebuildDetail()
{
    // A palette change can come before setDetail(), when there is nothing to build yet.
    if (!m_build)
        return;
    QWidget* detail = m_build();
    // Points into the current host, which owns the detail through its layout; each rebuild
    // replaces it, so callers should not keep the pointer from detail().
    m_detail = detail;
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("triage-detail-host"));
    auto* l = new QVBoxLayout(host);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(detail);
    // Takes up the spare height, so a short detail stays at the top.
    l->addStretch(1);
    // setWidget() would delete the previous host at once. Taking it out first gives its ownership
    // back, and deleteLater() then lets any handler still running inside the old detail finish.
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(host);
    // The host and its children are new objects without the filter, so drags starting on them
    // would not scroll until they are watched.
    m_fingerScroll->watch(host);
    if (old)
        old->deleteLater();
}

void PhoneTriageDetailPage::applyColours()
{
    // The palette colours the page itself, which fills its own background; the style sheet below
    // covers the scroll area and the host, found by its object name.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, MailColors::background());
    setPalette(pal);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget#triage-detail-host { background: %1; }")
            .arg(MailColors::background().name(QColor::HexArgb)));
    styleThinScrollBar(m_scroll->verticalScrollBar());
}

void PhoneTriageDetailPage::closeWith(int action)
{
    Navigator::closeRouteOf(this, QVariant(action));
}

void PhoneTriageDetailPage::goBack()
{
    Navigator::closeRouteOf(this);
}
