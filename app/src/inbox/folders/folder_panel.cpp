/*
 * Shows the folders to pick from and turns clicks and keys into folderChosen() and
 * closeRequested(). The state is the inputs, the filter text, two expanded flags and a highlight
 * index; whatever changes one of them calls rebuild(), which works out the groups anew and refills
 * both list models, the account line and the filter field's styling. The highlight is a position
 * in navigable(), not a model row, since the models also hold dividers and headers. Keys are
 * caught by an event filter on the field and the lists, and the lists take no focus, so typing and
 * walking go on together.
 */
#include "inbox/folders/folder_panel.h"

#include "inbox/folders/folder_panel_model.h"
#include "inbox/folders/folder_tile_delegate.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"
#include "widgets/painted_text.h"
#include "widgets/thin_scroll_bar.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The line under the title: the label accounts' colour dots and "All
// accounts", or the active account's address.
class FolderAccountLine : public QWidget
{
public:
    explicit FolderAccountLine(QWidget* parent) : QWidget(parent) { setFixedHeight(20); }

    void set(QList<QColor> dots, QString text)
    {
        m_dots = std::move(dots);
        m_text = std::move(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double x = 0;
        const double cy = height() / 2.0;
        // Dots are 7 px wide with 4 px between them, and 2 px more follow the last: with two dots
        // the text starts at 2 * 11 + 2 = 24, with none at 0.
        for (const QColor& dot : m_dots) {
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            p.drawEllipse(QPointF(x + 3.5, cy), 3.5, 3.5);
            x += 7 + 4;
        }
        if (!m_dots.isEmpty())
            x += 2;
        QFont font;
        font.setPointSizeF(13.5 * 0.75);
        p.setFont(font);
        p.setPen(MailColors::textMuted());
        const QRectF r(x, 0, width() - x, height());
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, r.width()));
    }

private:
    QList<QColor> m_dots;
    QString m_text;
};

QListView* makeList(QWidget* parent, FolderPanelModel* model, const QString& name)
{
    auto* view = new QListView(parent);
    view->setObjectName(name);
    view->setModel(model);
    // setItemDelegate() does not take ownership; the view, as parent, destroys the delegate.
    // rebuild() casts it back to FolderTileDelegate, so the type set here must match that cast.
    view->setItemDelegate(new FolderTileDelegate(view));
    view->setFocusPolicy(Qt::NoFocus);
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setMouseTracking(true);
    view->viewport()->setAutoFillBackground(false);
    view->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    styleThinScrollBar(view->verticalScrollBar());
    view->viewport()->setCursor(Qt::PointingHandCursor);
    return view;
}

// Writes a colour for a style sheet with the given alpha in place of its own; QColor::name(), used
// for the other colours there, carries no alpha.
QString rgba(QColor color, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

}  // namespace

FolderPanel::FolderPanel(FolderPanelInputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("folder-panel"));
    // The width is settled here and setInputs() does not revisit it, so `compact` has to keep its
    // value for the life of the panel.
    if (!m_inputs.compact)
        setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 16, 14, 12);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 0, 0);
    m_title = new PaintedText(20, 600, &MailColors::text, this);
    m_title->setText(QStringLiteral("Folders"));
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    m_close = new GlyphButton(&glyphs::cross, 20, QSize(32, 32), 8, this);
    m_close->setObjectName(QStringLiteral("folder-close"));
    m_close->setHint(QStringLiteral("Close · Esc"));
    connect(m_close, &QAbstractButton::clicked, this, &FolderPanel::closeRequested);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addSpacing(2);

    m_accountLine = new FolderAccountLine(this);
    m_accountLine->setObjectName(QStringLiteral("folder-account-line"));
    auto* accountRow = new QHBoxLayout;
    accountRow->setContentsMargins(8, 0, 8, 0);
    accountRow->addWidget(m_accountLine);
    column->addLayout(accountRow);
    column->addSpacing(12);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("folder-filter"));
    m_filter->setAccessibleName(QStringLiteral("Folder filter"));
    m_filter->setPlaceholderText(QStringLiteral("Find a folder"));
    m_filter->setClearButtonEnabled(false);
    m_filter->setFixedHeight(38);
    // Starts without an image: the glyph is coloured from the palette, so rebuild() paints it.
    m_magnifier = m_filter->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_filter->installEventFilter(this);
    // The handler runs rebuild(), which needs the lists and models made further down, so no text
    // may be set in the field before they exist.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        // The old index counts positions in the previously filtered list, so it is dropped; Enter
        // then opens the first match.
        m_highlighted = -1;
        rebuild();
    });
    column->addWidget(m_filter);
    column->addSpacing(8);

    m_model = new FolderPanelModel(this);
    m_list = makeList(this, m_model, QStringLiteral("folder-list"));
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);

    m_bottomDivider = new QWidget(this);
    m_bottomDivider->setFixedHeight(9);
    m_bottomDivider->setObjectName(QStringLiteral("folder-bottom-divider"));
    column->addWidget(m_bottomDivider);
    m_bottomModel = new FolderPanelModel(this);
    m_bottom = makeList(this, m_bottomModel, QStringLiteral("folder-bottom-list"));
    // rebuild() makes this list exactly as tall as its rows, so it has nothing to scroll.
    m_bottom->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bottom->installEventFilter(this);
    column->addWidget(m_bottom);

    for (QListView* view : {m_list, m_bottom}) {
        FolderPanelModel* model = view == m_list ? m_model : m_bottomModel;
        connect(view, &QAbstractItemView::clicked, this,
                [this, model](const QModelIndex& index) { activate(model, index.row()); });
    }
    // Colours are baked into the magnifier pixmap and the field's style sheet, so a palette change
    // needs a full rebuild, not just a repaint.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &FolderPanel::rebuild);
    rebuild();
}

void FolderPanel::setInputs(FolderPanelInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

// Computed from the same groups and flags as in rebuild(), so that an index in m_highlighted means
// the same entry for move(), openHighlighted() and the painted tile.
QList<FolderEntry> FolderPanel::navigable() const
{
    const FolderGroups groups = FolderGroups::of(m_inputs.account, m_inputs.labelAccounts, m_query);
    return groups.navigable(m_inputs.account, m_categoriesExpanded, m_labelsExpanded, m_query);
}

QString FolderPanel::accountLine() const
{
    return m_inputs.labelAccounts.isEmpty() ? m_inputs.account.email : QStringLiteral("All accounts");
}

// Both ids count, because accounts can share folder ids such as "INBOX".
bool FolderPanel::isOpen(const FolderEntry& entry) const
{
    return entry.account.id == m_inputs.account.id && entry.folder.id == m_inputs.account.selectedFolderId;
}

// Without a valid highlight the walk starts at the open folder: if that is entry 3, Down goes to 4
// and Up to 2. If the open folder is not listed, `from` stays -1 and either key lands on 0, since
// -1 + 1 = 0 and -2 is clamped. The ends do not wrap.
void FolderPanel::move(int step)
{
    const QList<FolderEntry> entries = navigable();
    if (entries.isEmpty())
        return;
    int from = m_highlighted;
    if (from < 0 || from >= entries.size()) {
        from = -1;
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (isOpen(entries.at(i))) {
                from = int(i);
                break;
            }
    }
    m_highlighted = std::clamp(from + step, 0, int(entries.size()) - 1);
    rebuild();
}

void FolderPanel::openHighlighted()
{
    const QList<FolderEntry> entries = navigable();
    if (entries.isEmpty())
        return;
    // A missing or outdated highlight falls back to the first entry, so typing a filter and
    // pressing Enter opens the top match.
    const int index = m_highlighted >= 0 && m_highlighted < entries.size() ? m_highlighted : 0;
    const FolderEntry entry = entries.at(index);
    emit folderChosen(entry.account, entry.folder);
}

void FolderPanel::toggleSection(bool categories)
{
    if (categories)
        m_categoriesExpanded = !m_categoriesExpanded;
    else
        m_labelsExpanded = !m_labelsExpanded;
    rebuild();
}

void FolderPanel::activate(FolderPanelModel* model, int row)
{
    if (row < 0 || row >= model->rowCount())
        return;
    // A copy, not a reference: toggling a section rebuilds the model, and a receiver of
    // folderChosen() may call setInputs(), either of which replaces the rows while this one is in
    // use.
    const FolderPanelModel::Row item = model->rowAt(row);
    if (item.kind == FolderPanelModel::Kind::section)
        toggleSection(item.key == QLatin1String("folder-section-categories"));
    else if (item.kind == FolderPanelModel::Kind::tile && item.entry)
        emit folderChosen(item.entry->account, item.entry->folder);
}

void FolderPanel::rebuild()
{
    const FolderGroups groups = FolderGroups::of(m_inputs.account, m_inputs.labelAccounts, m_query);
    // An active filter shows both sections expanded without touching the flags, so clearing the
    // text brings back the state the user had chosen. Text made of blanks alone does not count as
    // a filter.
    const bool filtering = !folderQuery(m_query).isEmpty();
    const QList<FolderEntry> entries =
        groups.navigable(m_inputs.account, m_categoriesExpanded, m_labelsExpanded, m_query);
    const bool multi = !m_inputs.labelAccounts.isEmpty();
    std::optional<FolderEntry> highlightedEntry;
    if (m_highlighted >= 0 && m_highlighted < entries.size())
        highlightedEntry = entries.at(m_highlighted);

    const auto tile = [&](const MailAccount& account, const MailFolder& folder) {
        FolderPanelModel::Row row;
        row.kind = FolderPanelModel::Kind::tile;
        row.text = folder.name;
        row.entry = FolderEntry{account, folder};
        row.open = isOpen(*row.entry);
        row.highlighted = highlightedEntry && highlightedEntry->account.id == account.id
                          && highlightedEntry->folder.id == folder.id;
        // Every tile carries the count; the delegate draws it just for the open one.
        row.count = m_inputs.openCount;
        // The account id is part of the key, since with several label accounts the same folder id
        // can occur more than once. Account "a1" and folder "SENT" give "folder-a1-SENT".
        row.key = QStringLiteral("folder-") + account.id + QLatin1Char('-') + folder.id;
        return row;
    };
    const auto simple = [](FolderPanelModel::Kind kind, QString text, QString key) {
        FolderPanelModel::Row row;
        row.kind = kind;
        row.text = std::move(text);
        row.key = std::move(key);
        return row;
    };

    QList<FolderPanelModel::Row> rows;
    for (const MailFolder& folder : groups.system)
        rows.append(tile(m_inputs.account, folder));
    if (!groups.categories.isEmpty() || groups.hasLabels())
        rows.append(simple(FolderPanelModel::Kind::divider, {}, QStringLiteral("folder-divider")));
    if (!groups.categories.isEmpty()) {
        auto header = simple(FolderPanelModel::Kind::section, QStringLiteral("Categories"),
                             QStringLiteral("folder-section-categories"));
        header.expanded = m_categoriesExpanded || filtering;
        rows.append(header);
        if (header.expanded)
            for (const MailFolder& folder : groups.categories)
                rows.append(tile(m_inputs.account, folder));
    }
    if (groups.hasLabels()) {
        auto header = simple(FolderPanelModel::Kind::section, QStringLiteral("Labels"),
                             QStringLiteral("folder-section-labels"));
        header.expanded = m_labelsExpanded || filtering;
        rows.append(header);
        if (header.expanded)
            for (const FolderLabelGroup& group : groups.labels) {
                if (multi) {
                    auto heading = simple(FolderPanelModel::Kind::accountHeading, group.account.email,
                                          QStringLiteral("folder-account-") + group.account.id);
                    heading.accent = QColor::fromRgba(group.account.accent);
                    rows.append(heading);
                }
                for (const MailFolder& folder : group.labels)
                    rows.append(tile(group.account, folder));
            }
    }
    if (entries.isEmpty())
        rows.append(simple(FolderPanelModel::Kind::empty, QStringLiteral("No matching folder"),
                           QStringLiteral("folder-empty")));

    QList<FolderPanelModel::Row> bottom;
    for (const MailFolder& folder : groups.spamAndTrash)
        bottom.append(tile(m_inputs.account, folder));
    // The phone keeps Spam and Trash in the list, after a divider.
    if (m_inputs.compact && !bottom.isEmpty()) {
        rows.append(simple(FolderPanelModel::Kind::divider, {}, QStringLiteral("folder-bottom-divider")));
        rows.append(bottom);
        // Emptied so that the bottom list and its divider are hidden below and no folder is shown
        // twice.
        bottom.clear();
    }
    for (QListView* view : {m_list, m_bottom})
        static_cast<FolderTileDelegate*>(view->itemDelegate())->setCompact(m_inputs.compact);
    m_model->setRows(rows);
    m_bottomModel->setRows(bottom);
    m_bottomDivider->setVisible(!bottom.isEmpty());
    m_bottom->setVisible(!bottom.isEmpty());
    // Two rows give twice kTileHeight; this relies on the delegate's sizeHint() returning that
    // height for tiles.
    m_bottom->setFixedHeight(int(bottom.size()) * FolderTileDelegate::kTileHeight);

    QList<QColor> dots;
    if (multi)
        for (const MailAccount& account : m_inputs.labelAccounts)
            dots.append(QColor::fromRgba(account.accent));
    // m_accountLine is declared as a plain QWidget because its class is local to this source; the
    // constructor creates it as a FolderAccountLine, which makes the cast valid.
    static_cast<FolderAccountLine*>(m_accountLine)->set(dots, accountLine());

    m_magnifier->setIcon(
        QIcon(PaintedIcon::pixmap(&glyphs::magnifier, 18, MailColors::textMuted(), devicePixelRatioF())));
    m_filter->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid transparent; "
                                           "border-radius: 10px; padding: 0 8px; color: %2; font-size: 15px; }"
                                           "QLineEdit:focus { border: 1px solid %3; }")
                                .arg(rgba(MailColors::lavender(), 0.08), MailColors::text().name(),
                                     MailColors::line().name()));
    // Keep the highlighted tile in view.
    if (highlightedEntry) {
        const QString key =
            QStringLiteral("folder-") + highlightedEntry->account.id + QLatin1Char('-') + highlightedEntry->folder.id;
        // The key must be built as in the tile lambda above. Outside compact mode Spam and Trash
        // live in the bottom model, so the lookup gives -1 and nothing scrolls; that list is shown
        // whole anyway.
        const int row = m_model->rowOfKey(key);
        if (row >= 0)
            m_list->scrollTo(m_model->index(row));
    }
    update();
}

bool FolderPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keypad arrows and Enter carry KeypadModifier, which is stripped so that they count as
        // unmodified. With Shift, Ctrl or Alt held the keys pass on to the watched widget.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Escape:
                emit closeRequested();
                return true;
            case Qt::Key_Down:
                move(1);
                return true;
            case Qt::Key_Up:
                move(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (watched == m_filter) {
                    openHighlighted();
                    return true;
                }
                break;
            default:
                break;
            }
        }
    }
    // Escape must not be taken as a shortcut elsewhere while the panel has the focus.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt send Escape on as an ordinary KeyPress, which the switch
        // above turns into closeRequested().
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FolderPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The flag is set once the focus has been scheduled, so a later show event does not pull the
    // focus back into the field.
    if (!m_inputs.autofocus || m_focusedOnce)
        return;
    m_focusedOnce = true;
    // After the first frame, while the panel is still on screen.
    QPointer<FolderPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->m_filter->setFocus(Qt::OtherFocusReason);
    });
}

void FolderPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_inputs.compact ? MailColors::rail() : MailColors::panel());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), 0.8));
    p.drawLine(QPointF(width() - 0.4, 0), QPointF(width() - 0.4, height()));
    if (m_bottomDivider->isVisible()) {
        // The divider widget reserves the space and the panel draws the line behind it. With a top
        // of 100 and a height of 9, center().y() is 104, and 104.5 is the middle of that pixel
        // row.
        const QRect d = m_bottomDivider->geometry();
        p.setPen(QPen(MailColors::line(), 1));
        p.drawLine(QPointF(d.left() + 14, d.center().y() + 0.5), QPointF(d.right() - 14, d.center().y() + 0.5));
    }
}
