/*
 * Shows a saved draft as a card made of child widgets, over a rounded background that the outer
 * widget paints. The texts are read from the draft once, in the constructor. The edit operation
 * can be reached through the Edit button and through a click on the card, the discard operation
 * through its button alone.
 */
#include "draft_card.h"

#include "platform/ecma_regex.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_text.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Bottom margin outside m_card, so it gets no background and a click there does nothing.
constexpr int kBelow = 26;

}  // namespace

// `draft` must not be null, as its recipients and body are read here. Either operation may be
// empty.
DraftCard::DraftCard(MailMessagePtr draft, std::function<void()> edit, std::function<void()> discard,
                     QWidget* parent)
    : QWidget(parent), m_draft(std::move(draft)), m_edit(std::move(edit)), m_discard(std::move(discard))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The hand cursor appears only when a click on the card has something to run.
    if (m_edit)
        setCursor(Qt::PointingHandCursor);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, kBelow);
    m_card = new QWidget(this);
    outer->addWidget(m_card);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(18, 14, 10, 12);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(0);
    auto* title = new PaintedText(14, 700, &MailColors::mint, m_card);
    title->setText(QStringLiteral("Draft"));
    // The title keeps its own width, and the recipients, added with stretch 1, take what the
    // buttons leave over.
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    first->addWidget(title, 0, Qt::AlignVCenter);
    first->addSpacing(8);
    m_to = new PaintedText(13, 400, &MailColors::textMuted, m_card);
    m_to->setText(QStringLiteral("to ") + m_draft->recipients);
    first->addWidget(m_to, 1, Qt::AlignVCenter);
    LabelButton::Look look;
    look.glyph = &glyphs::pencil;
    look.glyphSize = 17;
    look.glyphGap = 6;
    look.textSize = 14;
    look.weight = 600;
    look.color = &MailColors::text;
    look.padding = QMargins(10, 6, 10, 6);
    m_editButton = new LabelButton(QStringLiteral("Edit"), look, m_card);
    m_editButton->setEnabled(bool(m_edit));
    // Calling an empty std::function throws, so the operation is checked here as well as through
    // the button's enabled state.
    connect(m_editButton, &QAbstractButton::clicked, this, [this] {
        if (m_edit)
            m_edit();
    });
    first->addWidget(m_editButton, 0, Qt::AlignVCenter);
    m_discardButton = new GlyphButton(&glyphs::trash, 19, QSize(34, 34), 8, m_card);
    m_discardButton->setGlyphColor(&MailColors::textFaint);
    m_discardButton->setHint(QStringLiteral("Discard draft"));
    m_discardButton->setEnabled(bool(m_discard));
    connect(m_discardButton, &QAbstractButton::clicked, this, [this] {
        if (m_discard)
            m_discard();
    });
    first->addWidget(m_discardButton, 0, Qt::AlignVCenter);
    column->addLayout(first);
    m_body = new PaintedText(14.5, 400, &MailColors::text, m_card);
    m_body->setMaxLines(6);
    const QString text = m_draft->body();
    // Trimming serves the test alone: a body of blanks and line breaks shows "(empty)", while any
    // other text is shown with its white space intact.
    m_body->setText(ecma::trim(text).isEmpty() ? QStringLiteral("(empty)") : text);
    column->addWidget(m_body);
    // The background colour is read in paintEvent, so a repaint is enough to follow the palette.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
}

QString DraftCard::recipientsText() const
{
    return m_to->text();
}

QString DraftCard::bodyText() const
{
    return m_body->text();
}

// The buttons take their own mouse events, so pressing Discard does not also edit. The release
// must fall inside the card, which leaves out the gap below it and a drag that ends elsewhere.
void DraftCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_card->geometry().contains(event->position().toPoint()) && m_edit)
        m_edit();
}

// A parent paints before its children, so the background lies under the texts and buttons.
void DraftCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::surfaceSoft());
    p.drawRoundedRect(QRectF(m_card->geometry()), 12, 12);
}
