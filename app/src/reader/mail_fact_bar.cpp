/*
 * Lays out a card for one mail fact: a painted badge, the headline with an optional detail, and up
 * to two buttons. The constructor builds it once from m_fact; the detail, copy and open pointers
 * stay null when the fact lacks that data, so callers must test them. Static helpers shorten the
 * button labels, while copying works on the stored fact. Text and button colours are taken at
 * construction, whereas badge and box ask for theirs at each paint.
 */
#include "mail_fact_bar.h"

#include "content/links.h"
#include "reader/reader_icons.h"
#include "reader/sheet_parts.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "widgets/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A receipt leaves the switch and shares the final return with any value outside the enum. With no
// default label, a compiler can warn when a new kind is left out.
QColor kindColor(MailFactKind kind)
{
    switch (kind) {
    case MailFactKind::package:
        return MailColors::peach();
    case MailFactKind::flight:
        return MailColors::blue();
    case MailFactKind::receipt:
        break;
    }
    return MailColors::mint();
}

// Yields a drawing function rather than a finished icon, so the badge picks size and colour while
// painting. The final return serves receipts, as in kindColor.
PaintedIcon::PaintFunction kindIcon(MailFactKind kind)
{
    switch (kind) {
    case MailFactKind::package:
        return &ReaderIcons::truck;
    case MailFactKind::flight:
        return &ReaderIcons::flightTakeoff;
    case MailFactKind::receipt:
        break;
    }
    return &ReaderIcons::receipt;
}

// The URL is taken by value because a coroutine copies such parameters into its frame; a reference
// could dangle once the click handler has returned.
QCoro::Task<> openFactLink(QUrl url)
{
    auto opening = openLink(url);
    co_await opening;
}

// The 36-pixel badge: the kind's colour at 16 % under its icon.
class KindBadge : public QWidget
{
public:
    explicit KindBadge(MailFactKind kind, QWidget* parent = nullptr) : QWidget(parent), m_kind(kind)
    {
        setObjectName(QStringLiteral("mail-fact-badge"));
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = kindColor(m_kind);
        // Only this copy of the colour is made translucent; the icon asks kindColor again and gets
        // the full one.
        fill.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        // Centres the 19-pixel icon: (36 - 19) / 2 leaves 8.5 pixels on each side. The shift must
        // follow the background, because it moves the origin for everything drawn later.
        p.translate((36 - 19) / 2.0, (36 - 19) / 2.0);
        kindIcon(m_kind)(p, 19, kindColor(m_kind));
    }

private:
    MailFactKind m_kind;
};

// The card: surface fill, a 1 px line border, radius 14.
class FactBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(MailColors::surface());
        // A 1-pixel pen is centred on its path, so the outline is moved in by half a pixel. On a
        // box 200 wide it runs from 0.5 to 199.5 and the stroke is not clipped at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

}  // namespace

// A code of 14 characters is shown whole; one of 15 becomes the ellipsis and its last 8, so 9
// characters.
QString MailFactBar::codeText(const QString& code)
{
    return code.size() > maxCodeShown ? QStringLiteral("…") + code.right(8) : code;
}

// A label that is too long is replaced, not cut: 22 characters stay, 23 give "Open".
QString MailFactBar::openText(const QString& linkLabel)
{
    return linkLabel.isEmpty() || linkLabel.size() > maxLinkLabel ? QStringLiteral("Open") : linkLabel;
}

// Colours are written with their alpha, so a translucent theme colour stays translucent. The
// 34-pixel minimum height and the two 1-pixel borders add up to 36, twice the corner radius, and
// match the borderless open button.
QString MailFactBar::buttonStyle()
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 18px;"
                          " min-height: 34px; padding: 0 12px; font-size: 14px; font-weight: 500; }"
                          "QPushButton:hover { background: %3; }")
        .arg(MailColors::text().name(QColor::HexArgb), MailColors::line().name(QColor::HexArgb),
             MailColors::surfaceSoft().name(QColor::HexArgb));
}

// The fact is moved into the member first, so the body must read m_fact and not the emptied
// parameter.
MailFactBar::MailFactBar(MailFact fact, bool phone, QWidget* parent) : QWidget(parent), m_fact(std::move(fact))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, phone ? 16 : 14, 0, 0);
    m_box = new FactBox;
    m_box->setObjectName(QStringLiteral("mail-fact"));
    outer->addWidget(m_box);

    auto* badge = new KindBadge(m_fact.kind);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title = new ElidedLabel(m_fact.headline);
    m_title->setObjectName(QStringLiteral("mail-fact-title"));
    m_title->setFont(sheetFont(16, 600));
    m_title->setStyleSheet(cssColor(MailColors::text()));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_title);
    if (!m_fact.detail.isEmpty()) {
        m_detail = new ElidedLabel(m_fact.detail);
        m_detail->setObjectName(QStringLiteral("mail-fact-detail"));
        m_detail->setFont(sheetFont(13));
        m_detail->setStyleSheet(cssColor(MailColors::textMuted()));
        m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(m_detail);
    }

    if (!m_fact.code.isEmpty()) {
        m_copy = new QPushButton(codeText(m_fact.code));
        m_copy->setObjectName(QStringLiteral("mail-fact-copy"));
        // The label is lowered to fit mid-sentence: "Tracking number" gives "Copy tracking
        // number".
        m_copy->setToolTip(QStringLiteral("Copy ") + m_fact.codeLabel.toLower());
        m_copy->setIcon(ReaderIcons::icon(&ReaderIcons::copy, 15, MailColors::text()));
        m_copy->setIconSize(QSize(15, 15));
        m_copy->setCursor(Qt::PointingHandCursor);
        m_copy->setStyleSheet(buttonStyle());
        connect(m_copy, &QPushButton::clicked, this, &MailFactBar::copyCode);
    }
    if (m_fact.link) {
        m_open = new QPushButton(openText(m_fact.linkLabel));
        m_open->setObjectName(QStringLiteral("mail-fact-open"));
        m_open->setCursor(Qt::PointingHandCursor);
        m_open->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                                             " min-height: 36px; padding: 0 14px; font-size: 14px; font-weight: 600; }")
                                  .arg(MailColors::lavender().name(QColor::HexArgb),
                                       MailColors::onAccent().name(QColor::HexArgb)));
        // The handler keeps its own copy of the URL, so it needs nothing from the fact when the
        // click comes.
        const QUrl link = *m_fact.link;
        connect(m_open, &QPushButton::clicked, this, [link] {
            fireAndForget(openFactLink(link), QStringLiteral("Open fact link"));
        });
    }

    auto* column = new QVBoxLayout(m_box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(10);
    // The badge and labels were made without a parent; they get m_box as theirs when this row is
    // added to the column, which is already installed on the box.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addLayout(texts, 1);
    column->addLayout(row);
    // Only a phone card with both buttons gives them a line of their own. A single button, or the
    // wide layout, keeps them beside the headline.
    if (phone && m_copy && m_open) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addWidget(m_copy);
        buttons->addWidget(m_open);
        buttons->addStretch();
        column->addLayout(buttons);
    } else {
        // Copy comes before open, and either may be null, in which case its spacing is left out
        // too.
        for (QPushButton* b : {m_copy, m_open}) {
            if (!b)
                continue;
            row->addSpacing(8);
            row->addWidget(b, 0, Qt::AlignVCenter);
        }
    }
}

void MailFactBar::copyCode()
{
    // Copies the full code, even when the button shows only its end.
    QGuiApplication::clipboard()->setText(m_fact.code);
    // Without a toast host the code is still copied, just with no confirmation.
    if (ToastHost* host = ToastHost::of(this)) {
        host->hideCurrentSnackBar();
        host->showSnackBar(mailSnackBar(m_fact.codeLabel + QStringLiteral(" copied"), std::nullopt,
                                        std::chrono::seconds(2)));
    }
}
