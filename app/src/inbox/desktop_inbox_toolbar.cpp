/*
 * Switches one fixed-height bar between a search row and a selection row, driven by a single value
 * of inputs. setInputs drops a value equal to the stored one; otherwise it stores it and calls
 * apply, which pushes it into the child widgets and decides what is visible. User actions travel
 * the other way: the children's signals are forwarded as the toolbar's own signals, and the
 * toolbar changes no inputs itself. The screen that handles them therefore has to answer with a
 * new setInputs call.
 */
#include "inbox/desktop_inbox_toolbar.h"

#include "platform/number_conversions.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_text.h"
#include "widgets/shortcut_key.h"
#include "widgets/triage_icon.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Order counts, and lists of different length are unequal: the four-iterator form of std::equal
// checks both ends, so neither list is read past its end.
bool sameTokens(const QList<SearchToken>& a, const QList<SearchToken>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SearchToken& x, const SearchToken& y) {
        return x.kind == y.kind && x.label == y.label && x.query == y.query;
    });
}

// A selection action: outlined, its label followed by two spaces and its key.
LabelButton* toolbarAction(PaintedIcon::PaintFunction glyph, const QString& label, const QString& key,
                           const char* name, QWidget* parent)
{
    LabelButton::Look look;
    look.glyph = glyph;
    look.glyphSize = 16;
    look.color = &MailColors::text;
    look.outlined = true;
    look.padding = QMargins(11, 8, 11, 8);
    // In this function the key is just text in the label: "Archive" with "E" reads "Archive  E".
    // Clicks are connected in the constructor.
    auto* button = new LabelButton(label + QStringLiteral("  ") + key, look, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

std::optional<int> desktopTriageBacklog(std::optional<int> inboxCount, const QString& selectedFolderId,
                                        bool searchActive)
{
    // The test for a missing count has to come first, because the next one dereferences it. A
    // count of 99 gives none; 100 with "INBOX" selected and no search gives 100.
    if (!inboxCount || *inboxCount <= 99 || selectedFolderId != QStringLiteral("INBOX") || searchActive)
        return std::nullopt;
    return inboxCount;
}

// setInputs relies on this to skip work, so a field added to the struct must be compared here too,
// or a change to it alone would never reach the widgets.
bool DesktopInboxToolbarInputs::operator==(const DesktopInboxToolbarInputs& o) const
{
    return backlog == o.backlog && folderName == o.folderName && accountText == o.accountText
        && checkedCount == o.checkedCount && pendingPrefix == o.pendingPrefix && searchActive == o.searchActive
        && sameTokens(tokens, o.tokens);
}

DesktopInboxToolbar::DesktopInboxToolbar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-toolbar"));
    setFixedHeight(kHeight);
    // The two modes share the inset; only one is shown.
    auto* modes = new QVBoxLayout(this);
    // Top and bottom margins take 16 of the 56 pixels, which leaves 40 for the row that is shown.
    modes->setContentsMargins(23, 10, 12, 6);
    modes->setSpacing(0);

    m_searchMode = new QWidget(this);
    auto* search = new QHBoxLayout(m_searchMode);
    search->setContentsMargins(0, 0, 0, 0);
    search->setSpacing(0);
    m_field = new DesktopSearchField(m_searchMode);
    // The stretch gives the field the spare width, so the backlog button and the key prefix sit at
    // the right end.
    search->addWidget(m_field, 1);
    LabelButton::Look backlogLook;
    backlogLook.glyph = &TriageIcon::paint;
    backlogLook.glyphSize = 16;
    backlogLook.textSize = 13;
    // The weight is read once, here; 600 stands in when the theme's button text sets none.
    backlogLook.weight = buttonText(buildMailTheme().textTheme).weight.value_or(600);
    backlogLook.color = &MailColors::textMuted;
    m_backlog = new LabelButton(QString(), backlogLook, m_searchMode);
    m_backlog->setObjectName(QStringLiteral("triage-backlog"));
    m_backlog->hide();
    search->addWidget(m_backlog);
    // The slot carries the 10-pixel gap before the key cap, so hiding the slot removes the gap
    // together with the key.
    m_prefixSlot = new QWidget(m_searchMode);
    auto* prefix = new QHBoxLayout(m_prefixSlot);
    prefix->setContentsMargins(10, 0, 0, 0);
    m_prefixKey = new ShortcutKey(QString(), true, m_prefixSlot);
    m_prefixKey->setObjectName(QStringLiteral("pending-prefix"));
    prefix->addWidget(m_prefixKey);
    m_prefixSlot->hide();
    search->addWidget(m_prefixSlot);
    modes->addWidget(m_searchMode);

    m_selectionMode = new QWidget(this);
    m_selectionMode->setObjectName(QStringLiteral("desktop-selection-toolbar"));
    auto* selection = new QHBoxLayout(m_selectionMode);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(0);
    auto* close = new GlyphButton(&glyphs::cross, 18, QSize(36, 36), 18, m_selectionMode);
    close->setObjectName(QStringLiteral("desktop-clear-selection"));
    close->setHint(QStringLiteral("Clear selection · Esc"));
    selection->addWidget(close);
    selection->addSpacing(6);
    m_selectedCount = new PaintedText(14, 600, &MailColors::text, m_selectionMode);
    m_selectedCount->setObjectName(QStringLiteral("desktop-selected-count"));
    // Stretching the count pushes Remind and Archive to the right end.
    selection->addWidget(m_selectedCount, 1);
    auto* remind = toolbarAction(&glyphs::clock, QStringLiteral("Remind"), QStringLiteral("H"),
                                 "desktop-remind", m_selectionMode);
    selection->addWidget(remind);
    selection->addSpacing(6);
    auto* archive = toolbarAction(&glyphs::archiveBox, QStringLiteral("Archive"), QStringLiteral("E"),
                                  "desktop-archive", m_selectionMode);
    selection->addWidget(archive);
    m_selectionMode->hide();
    modes->addWidget(m_selectionMode);

    connect(m_backlog, &QAbstractButton::clicked, this, &DesktopInboxToolbar::triageRequested);
    connect(m_field, &DesktopSearchField::removeTokenRequested, this, &DesktopInboxToolbar::removeTokenRequested);
    // Edits by the user only: text put in by the screen is not reported back.
    connect(m_field, &QLineEdit::textEdited, this, &DesktopInboxToolbar::textChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &DesktopInboxToolbar::submitted);
    connect(m_field, &DesktopSearchField::escapePressed, this, &DesktopInboxToolbar::escapePressed);
    connect(m_field, &DesktopSearchField::clearSearchRequested, this, &DesktopInboxToolbar::clearSearchRequested);
    connect(close, &QAbstractButton::clicked, this, &DesktopInboxToolbar::clearSelectionRequested);
    connect(remind, &QAbstractButton::clicked, this, &DesktopInboxToolbar::remindRequested);
    connect(archive, &QAbstractButton::clicked, this, &DesktopInboxToolbar::archiveRequested);
    // QWidget::update is overloaded, so qOverload<>() picks the form without arguments, which
    // repaints the whole toolbar.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    // This comes last because apply uses the child widgets created above. The default inputs have
    // no checked threads, so the bar starts in search mode.
    apply(true);
}

void DesktopInboxToolbar::setInputs(const DesktopInboxToolbarInputs& inputs)
{
    if (inputs == m_inputs)
        return;
    // Stored before the call, since apply reads m_inputs and takes no inputs of its own.
    m_inputs = inputs;
    apply(false);
}

// Texts are set on both rows whichever is shown, so a row is already up to date when it appears.
// With `force`, the visibility of the two modes is set even if it seems right already.
void DesktopInboxToolbar::apply(bool force)
{
    const bool selecting = m_inputs.checkedCount >= 1;
    // isHidden() reports the widget's own flag, whereas isVisible() would also be false while the
    // window is not shown yet. The selection row alone is tested because both rows are switched
    // together.
    if (force || m_selectionMode->isHidden() == selecting) {
        m_searchMode->setVisible(!selecting);
        m_selectionMode->setVisible(selecting);
    }
    m_selectedCount->setText(QString::number(m_inputs.checkedCount) + QStringLiteral(" selected"));
    m_field->setTitle(m_inputs.folderName, m_inputs.accountText);
    m_field->setSearch(m_inputs.searchActive, m_inputs.tokens);
    if (m_inputs.backlog) {
        const QString label = thousands(*m_inputs.backlog) + QStringLiteral(" in Inbox · Triage them");
        // Comparing first avoids a new layout pass when the count is unchanged; a different label
        // may need another width, hence updateGeometry(). Without a backlog the old label stays on
        // the button, which is hidden below.
        if (m_backlog->text() != label) {
            m_backlog->setText(label);
            m_backlog->updateGeometry();
        }
    }
    // The two sides are equal exactly when the button is in the wrong state: hidden with a count
    // to show, or shown without one. The label is set before this, so the button does not appear
    // with an old count.
    if (m_backlog->isHidden() == m_inputs.backlog.has_value())
        m_backlog->setVisible(m_inputs.backlog.has_value());
    if (m_inputs.pendingPrefix)
        m_prefixKey->setLabel(*m_inputs.pendingPrefix + QStringLiteral(" …"));
    // The same test as for the backlog button, applied to the slot so that the gap goes too.
    if (m_prefixSlot->isHidden() == m_inputs.pendingPrefix.has_value())
        m_prefixSlot->setVisible(m_inputs.pendingPrefix.has_value());
}
