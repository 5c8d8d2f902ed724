/*
 * Shows the state of a search without results: a line while it runs, or a block saying that
 * nothing matched or that the search failed. The widgets are built once, and setInputs() chooses
 * among them by hiding and showing. Stretches above and below keep whichever part is shown in the
 * middle of the height. The clear button only emits clearRequested; the display changes with the
 * next setInputs().
 */
#include "inbox/desktop_empty_search.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"
#include "widgets/painted_text.h"

#include <QVBoxLayout>

DesktopEmptySearch::DesktopEmptySearch(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-empty-search"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(0);
    column->addStretch(1);

    m_searchingText = new PaintedText(14, 400, &MailColors::textMuted, this);
    m_searchingText->setObjectName(QStringLiteral("search-searching"));
    m_searchingText->setText(QStringLiteral("Searching all mail…"));
    m_searchingText->setAlignment(Qt::AlignHCenter);
    m_searchingText->hide();
    column->addWidget(m_searchingText);

    m_result = new QWidget(this);
    auto* result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(0);
    // Both glyphs take the same place in the column, and setInputs() shows one at a time.
    m_noMatch = new PaintedIcon(&glyphs::crossedMagnifier, 42, std::nullopt, m_result);
    m_noMatch->setObjectName(QStringLiteral("search-no-match-glyph"));
    m_failed = new PaintedIcon(&glyphs::crossedCloud, 42, std::nullopt, m_result);
    m_failed->setObjectName(QStringLiteral("search-failed-glyph"));
    // Starts hidden while the other glyph does not, because setInputs() tests this one alone to
    // decide about both.
    m_failed->hide();
    result->addWidget(m_noMatch, 0, Qt::AlignHCenter);
    result->addWidget(m_failed, 0, Qt::AlignHCenter);
    result->addSpacing(12);
    m_title = new PaintedText(17, 600, &MailColors::text, m_result);
    m_title->setObjectName(QStringLiteral("search-empty-title"));
    m_title->setMaxLines(0);
    m_title->setAlignment(Qt::AlignHCenter);
    result->addWidget(m_title);
    // Holds the error text together with the gap of 6 above it, so hiding the slot leaves no empty
    // space.
    m_errorSlot = new QWidget(m_result);
    auto* errorColumn = new QVBoxLayout(m_errorSlot);
    errorColumn->setContentsMargins(0, 6, 0, 0);
    m_error = new PaintedText(13, 400, &MailColors::textMuted, m_errorSlot);
    m_error->setObjectName(QStringLiteral("search-error"));
    m_error->setMaxLines(3);
    m_error->setAlignment(Qt::AlignHCenter);
    errorColumn->addWidget(m_error);
    m_errorSlot->hide();
    result->addWidget(m_errorSlot);
    result->addSpacing(8);
    auto* clear = new LabelButton(QStringLiteral("Clear search"), LabelButton::Look{}, m_result);
    clear->setObjectName(QStringLiteral("search-clear"));
    result->addWidget(clear, 0, Qt::AlignHCenter);
    column->addWidget(m_result);
    column->addStretch(1);

    // The glyphs store a colour value, so it is set once now and again at each palette change.
    const auto colourGlyphs = [this] {
        m_noMatch->setColor(MailColors::textFaint());
        m_failed->setColor(MailColors::textFaint());
    };
    colourGlyphs();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this, colourGlyphs] {
        colourGlyphs();
        update();
    });
    connect(clear, &QAbstractButton::clicked, this, &DesktopEmptySearch::clearRequested);
    // m_set is still false, so this call gets past the comparison and brings the widgets into a
    // first state: not searching and no error.
    setInputs(QString(), false, std::nullopt);
}

// While searching, the result block is hidden but its title, glyph and error are still updated.
// With label "invoice" and no error the title is: No mail matches “invoice”. With an error it is
// "Gmail search failed" and the error text appears below, without the label.
void DesktopEmptySearch::setInputs(const QString& label, bool searching, const std::optional<QString>& error)
{
    if (m_set && label == m_label && searching == m_searching && error == m_errorValue)
        return;
    m_set = true;
    m_label = label;
    m_searching = searching;
    m_errorValue = error;
    // Acts only when the hidden state is wrong; isHidden() gives the widget's own state even while
    // its parents are not shown.
    if (m_searchingText->isHidden() == searching)
        m_searchingText->setVisible(searching);
    if (m_result->isHidden() == !searching)
        m_result->setVisible(!searching);
    // An error that is present but empty still counts as a failure.
    const bool failed = error.has_value();
    if (m_failed->isHidden() == failed) {
        m_failed->setVisible(failed);
        m_noMatch->setVisible(!failed);
    }
    // "+" binds tighter than "?:", so the label and the closing quote belong to the no-match title
    // alone.
    m_title->setText(failed ? QStringLiteral("Gmail search failed")
                            : QStringLiteral("No mail matches “") + label + QStringLiteral("”"));
    // Without an error the old text is cleared as well as its slot hidden.
    m_error->setText(error.value_or(QString()));
    if (m_errorSlot->isHidden() == failed)
        m_errorSlot->setVisible(failed);
}
