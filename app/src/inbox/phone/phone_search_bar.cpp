/*
 * Shows the search field and the Cancel button of the phone inbox and passes what the user does in
 * them on as signals. The field paints its own rounded background and magnifier, lays the chips
 * out after the magnifier and moves the line edit's text margin behind the last chip. The bar adds
 * no logic of its own: it connects the signals of its two children to its own.
 */
#include "inbox/phone/phone_search_bar.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/mail_glyphs.h"
#include "widgets/search_token_chip.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace {

constexpr int kGlyphLeft = 12;
constexpr int kGlyph = 20;
constexpr int kGlyphGap = 8;

class CancelButton : public QAbstractButton
{
public:
    explicit CancelButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("phone-search-cancel"));
        setText(QStringLiteral("Cancel"));
        m_font = avatar::fontAt(QGuiApplication::font(), 16, 400);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font);
        // 8 px of room on either side of the text; the advance is rounded up so that a fractional
        // width is not cut.
        return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 16, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(m_font);
        p.setPen(MailColors::lavender());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont m_font;
};

}  // namespace

PhoneSearchField::PhoneSearchField(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("phone-search-field"));
    setFrame(false);
    setFont(avatar::fontAt(QGuiApplication::font(), 16, 400));
    setPlaceholderText(QStringLiteral("Search all mail"));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFixedHeight(44);
    applyColors();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &PhoneSearchField::applyColors);
    placeChips();
}

void PhoneSearchField::applyColors()
{
    QPalette palette = this->palette();
    // The base is transparent so that QLineEdit's own painting does not cover the rounded
    // background drawn before it in paintEvent().
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, MailColors::text());
    palette.setColor(QPalette::PlaceholderText, MailColors::textMuted());
    setPalette(palette);
}

void PhoneSearchField::setTokens(const QList<SearchToken>& tokens)
{
    // Unchanged tokens keep their chip widgets, so repeated calls neither rebuild nor flicker
    // them.
    if (tokens == m_tokens && m_chips.size() == tokens.size())
        return;
    m_tokens = tokens;
    qDeleteAll(m_chips);
    m_chips.clear();
    for (const SearchToken& token : tokens) {
        auto* chip = new SearchTokenChip(token, this);
        connect(chip, &SearchTokenChip::removeRequested, this, &PhoneSearchField::removeTokenRequested);
        // A child made after its parent is already visible stays hidden until it is shown.
        chip->show();
        m_chips.append(chip);
    }
    // The hint shows only while no chip stands in the field.
    setPlaceholderText(tokens.isEmpty() ? QStringLiteral("Search all mail") : QString());
    placeChips();
}

void PhoneSearchField::placeChips()
{
    // The first chip, or the text when there are no chips, starts at 12 + 20 + 8 = 40 px. A chip
    // 60 px wide moves the next start to 100 px plus the gap after it.
    int x = kGlyphLeft + kGlyph + kGlyphGap;
    for (SearchTokenChip* chip : std::as_const(m_chips)) {
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + SearchTokenChip::kGapAfter;
    }
    setTextMargins(x, 0, 8, 0);
}

void PhoneSearchField::keyPressEvent(QKeyEvent* event)
{
    if (m_keyHook && m_keyHook(event))
        return;
    QLineEdit::keyPressEvent(event);
}

void PhoneSearchField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeChips();
}

void PhoneSearchField::paintEvent(QPaintEvent* event)
{
    {
        // This painter lives in its own block because it must end before QLineEdit::paintEvent()
        // opens another one on the same widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::surfaceRaised());
        p.drawRoundedRect(QRectF(rect()), 11, 11);
        // Centres the glyph vertically: (44 - 20) / 2 = 12 px from the top.
        p.translate(kGlyphLeft, (height() - kGlyph) / 2.0);
        glyphs::magnifier(p, kGlyph, MailColors::textMuted());
    }
    QLineEdit::paintEvent(event);
}

PhoneSearchBar::PhoneSearchBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phone-search"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(4);
    m_field = new PhoneSearchField(this);
    row->addWidget(m_field, 1);
    m_cancel = new CancelButton(this);
    row->addWidget(m_cancel);
    connect(m_field, &PhoneSearchField::removeTokenRequested, this, &PhoneSearchBar::removeTokenRequested);
    // textEdited comes from the user's editing and not from setText(), so text set by the program
    // is not reported as a change.
    connect(m_field, &QLineEdit::textEdited, this, &PhoneSearchBar::textChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &PhoneSearchBar::submitted);
    connect(m_cancel, &QAbstractButton::clicked, this, &PhoneSearchBar::cancelled);
}

void PhoneSearchBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::background());
}
