/*
 * Lets the user switch labels on and off for a group of conversations, or create one by typing its
 * name. The rows are not stored: labels() and newLabelName() derive them from the controller and
 * the filter text on each call, so an index is good only until either changes. Keys and clicks
 * meet in activate(), which applies each change through the controller at once. m_added and
 * m_removed keep the net effect by name; close() turns them into a sentence, which
 * showLabelPicker() shows as a snack bar.
 */
#include "label_picker.h"

#include "controller/mail_controller.h"
#include "platform/async.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/avatar_painting.h"
#include "widgets/focus_once_shown.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"
#include "widgets/palette_overlay.h"
#include "widgets/popup_card.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"
#include "widgets/touch_scroll.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// Space around the block of rows on all four sides; sizeHint() and rowRect() must both count it.
constexpr int kListPadding = 8;

QFont uiFont(double pixelSize, int weight = 400)
{
    return avatar::fontAt(QGuiApplication::font(), pixelSize, weight);
}

// "Work" and "Home" become “Work”, “Home”.
QString quoted(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        out << QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
    return out.join(QStringLiteral(", "));
}

bool plainKey(const QKeyEvent* event)
{
    // Number pad keys carry KeypadModifier, so it is masked out; with Shift, Ctrl, Alt or Meta
    // held the key isn't plain.
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

// The rows of the picker, painted in one widget: the labels, then the
// create row. The mouse highlights and activates rows.
class LabelPickerRows : public QWidget
{
public:
    explicit LabelPickerRows(LabelPicker* picker) : QWidget(picker), m_picker(picker)
    {
        // Without tracking, move events would arrive only while a button is held, and hovering
        // would highlight nothing.
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(200);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        // Each step of the fade repaints the widget; paintEvent() reads the current value itself.
        connect(m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }

    QSize sizeHint() const override
    {
        // Follows the number of rows, so LabelPicker::refresh() must call updateGeometry() when
        // rows come or go. Three rows need three row heights plus 16.
        return {LabelPicker::maxSize, m_picker->rowCount() * LabelPicker::rowHeight + 2 * kListPadding};
    }

    // The single source of row positions, shared by painting, hit testing, scrolling and
    // LabelPicker::rowGeometry(). It doesn't check that `row` exists.
    QRect rowRect(int row) const
    {
        return {kListPadding, kListPadding + row * LabelPicker::rowHeight, width() - 2 * kListPadding,
                LabelPicker::rowHeight};
    }

    // Called after the picker has stored `to` as its highlight. It remembers the old row for
    // fading out and scrolls the new one into view.
    void highlightChanged(int from, int to)
    {
        // Mouse moves inside one row report the same row again and again; without this the fade
        // would keep restarting.
        if (from == to)
            return;
        m_from = from;
        m_fade->stop();
        m_fade->start();
        // Inside a scroll area the parent is the viewport and the grandparent the area itself. The
        // margin, half a row plus the padding, brings the whole row into view from its centre
        // line.
        if (auto* scroll = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
            scroll->ensureVisible(0, rowRect(to).center().y(), 0, LabelPicker::rowHeight / 2 + kListPadding);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At rest t is 1, so the highlighted row is fully tinted and the previous one not at all.
        const double t = m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : 1.0;
        const QFont title = uiFont(14);
        const QFontMetricsF fm(title);
        for (int row = 0; row < m_picker->rowCount(); ++row) {
            const QRect r = rowRect(row);
            double alpha = 0;
            if (row == m_picker->highlight())
                alpha = t;
            else if (row == m_from)
                alpha = 1 - t;
            if (alpha > 0) {
                QColor back = MailColors::lavender();
                // The two rows cross-fade: at t = 0.25 the new row has opacity 0.04 and the old
                // one 0.12.
                back.setAlphaF(float(0.16 * alpha));
                p.setPen(Qt::NoPen);
                p.setBrush(back);
                p.drawRoundedRect(r, 8, 8);
            }
            const bool creates = m_picker->rowCreates(row);
            p.save();
            p.translate(r.left() + 12, r.center().y() - 9);
            if (creates)
                glyphs::plus(p, 18, MailColors::lavender());
            else
                glyphs::label(p, 18, MailColors::textMuted());
            p.restore();
            const bool checked = m_picker->rowChecked(row);
            // Text starts 42 px into the row: 12 margin, 18 icon, 12 gap. A checked row gives up
            // 30 px more on the right for the mark.
            const double left = r.left() + 12 + 18 + 12;
            const double right = r.right() - 12 - (checked ? 18 + 12 : 0);
            p.setFont(title);
            p.setPen(MailColors::text());
            // The lower bound of 0 keeps the width from going negative in a very narrow widget.
            const QString text = fm.elidedText(m_picker->rowTitle(row), Qt::ElideRight, std::max(0.0, right - left));
            // drawText() with a point takes the baseline, so the ascent is added to the top of the
            // centred line.
            p.drawText(QPointF(left, r.center().y() - fm.height() / 2 + fm.ascent()), text);
            if (checked) {
                p.save();
                p.translate(r.right() - 12 - 18, r.center().y() - 9);
                glyphs::checkMark(p, 18, MailColors::lavender());
                p.restore();
            }
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int row = rowAt(event->position().toPoint());
        // Over the padding the last highlight stays, so the keyboard always has a row to act on.
        if (row >= 0)
            m_picker->setHighlight(row);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int row = rowAt(event->position().toPoint());
        // `false` keeps the picker open, so several labels can be clicked in turn.
        if (event->button() == Qt::LeftButton && row >= 0)
            m_picker->activate(row, false);
    }

private:
    int rowAt(const QPoint& point) const
    {
        for (int row = 0; row < m_picker->rowCount(); ++row)
            if (rowRect(row).contains(point))
                return row;
        // The point lies in the padding or below the last row.
        return -1;
    }

    LabelPicker* m_picker;
    QVariantAnimation* m_fade = nullptr;
    // The row whose highlight is fading out; -1 until the highlight first moves.
    int m_from = -1;
};

// `controller` may be null: then no labels are listed and activate() does nothing. The field has
// to exist before the rows, because counting rows reads its text, and the signals are connected
// last, because their slots use m_rows.
LabelPicker::LabelPicker(MailController* controller, QList<MailThreadPtr> threads, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_threads(std::move(threads))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* fieldRow = new QWidget(this);
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(16, 12, 16, 12);
    fieldLayout->setSpacing(12);
    auto* icon = new QWidget(fieldRow);
    icon->setFixedSize(20, 20);
    // A plain widget with no painting of its own: eventFilter() recognises it by object name and
    // draws the glyph. The divider below works the same way.
    icon->installEventFilter(this);
    icon->setObjectName(QStringLiteral("label-filter-icon"));
    fieldLayout->addWidget(icon);
    m_filter = new QLineEdit(fieldRow);
    m_filter->setObjectName(QStringLiteral("label-filter"));
    m_filter->setPlaceholderText(QStringLiteral("Label as\u2026"));
    m_filter->setFrame(false);
    m_filter->setFont(uiFont(15));
    m_filter->installEventFilter(this);
    fieldLayout->addWidget(m_filter, 1);
    layout->addWidget(fieldRow);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("label-divider"));
    divider->installEventFilter(this);
    layout->addWidget(divider);

    m_empty = new QLabel(QStringLiteral("No labels yet. Type a name to create one."), this);
    m_empty->setObjectName(QStringLiteral("label-empty"));
    // The label's own margin: its contents margins do not survive the picker's polish.
    m_empty->setMargin(24);
    m_empty->setFont(uiFont(14));
    // A phone's sheet may be narrower than the line.
    m_empty->setWordWrap(true);
    layout->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list never takes the focus, so typing and arrow keys stay with the filter field.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    TouchScroll::attach(m_scroll);
    m_rows = new LabelPickerRows(this);
    m_scroll->setWidget(m_rows);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which turns the background fill on; the card behind would otherwise
    // be covered.
    m_rows->setAutoFillBackground(false);
    layout->addWidget(m_scroll);

    // New text makes a new list, so the highlight returns to the best place to press Enter: the
    // first row.
    connect(m_filter, &QLineEdit::textChanged, this, [this] {
        setHighlight(0);
        refresh();
    });
    if (m_controller)
        connect(m_controller, &MailController::changed, this, &LabelPicker::refresh);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &LabelPicker::refresh);
    // On a phone the card is a bottom sheet across the whole width.
    setMaximumSize(isPhoneForm() ? QWIDGETSIZE_MAX : maxSize, maxSize);
    // A click anywhere in the card keeps the keys in the field.
    setFocusPolicy(Qt::ClickFocus);
    // Focus given to the picker goes on to the field, which completes the click rule above.
    setFocusProxy(m_filter);
    refresh();
}

QSize LabelPicker::sizeHint() const
{
    // The field row plus the 1 px divider; refresh() subtracts the same amount when it sizes the
    // list.
    const int field = m_filter->parentWidget()->sizeHint().height() + 1;
    // The empty text wraps, so its height depends on the width. On a phone the real width is used
    // once there is one, since the sheet may be wider or narrower than maxSize.
    const int width = isPhoneForm() && this->width() > 0 ? this->width() : maxSize;
    const int body = rowCount() == 0 ? m_empty->heightForWidth(width) : m_rows->sizeHint().height();
    return {maxSize, std::min(maxSize, field + body)};
}

QRect LabelPicker::rowGeometry(int row) const
{
    const QRect r = m_rows->rowRect(row);
    // The mapping includes the scroll position, so a row scrolled out of view gets a rectangle
    // outside the visible list.
    return QRect(m_rows->mapTo(this, r.topLeft()), r.size());
}

// Prefers the controller's live version of each conversation, so that isOn() sees label changes
// made while the picker is open. One the controller no longer finds is kept as it was given.
QList<MailThreadPtr> LabelPicker::threads() const
{
    QList<MailThreadPtr> out;
    for (const MailThreadPtr& thread : m_threads) {
        MailThreadPtr live = m_controller ? m_controller->live(thread) : nullptr;
        out.append(live ? live : thread);
    }
    return out;
}

// Gathers the non-system labels of every account that owns one of the conversations, merged by
// name without regard to case. "Work" in one account and "work" in another make a single row, and
// the account met first supplies its spelling and id.
QList<MailFolder> LabelPicker::allLabels() const
{
    if (!m_controller)
        return {};
    QStringList accounts;
    for (const MailThreadPtr& thread : threads()) {
        const QString id = m_controller->accountOfThreadId(thread->id).id;
        if (!accounts.contains(id))
            accounts.append(id);
    }
    QList<MailFolder> kept;
    QSet<QString> names;
    for (const QString& id : accounts) {
        for (const MailAccount& account : m_controller->accounts()) {
            if (account.id != id)
                continue;
            for (const MailFolder& folder : account.folders) {
                if (folder.system || names.contains(folder.name.toLower()))
                    continue;
                names.insert(folder.name.toLower());
                kept.append(folder);
            }
        }
    }
    std::sort(kept.begin(), kept.end(),
              [](const MailFolder& a, const MailFolder& b) { return a.name.toLower() < b.name.toLower(); });
    return kept;
}

// For matching only; newLabelName() keeps the typed case. " Wor " gives "wor".
QString LabelPicker::query() const
{
    return m_filter->text().trimmed().toLower();
}

// With text typed: the labels containing it, in alphabetical order. With an empty field: labels
// that are on come first. If only B of A, B and C is on, the order is B, A, C, so toggling a label
// can move its row.
QList<MailFolder> LabelPicker::labels() const
{
    const QList<MailFolder> all = allLabels();
    const QString q = query();
    QList<MailFolder> out;
    if (!q.isEmpty()) {
        for (const MailFolder& label : all)
            if (label.name.toLower().contains(q))
                out.append(label);
        return out;
    }
    QList<MailFolder> off;
    // allLabels() is sorted already, so both halves stay alphabetical.
    for (const MailFolder& label : all)
        (isOn(label) ? out : off).append(label);
    return out + off;
}

// The name for the create row, trimmed but in its typed case. A label equal but for case
// suppresses it, while a partial match doesn't: with "Work" present, "wor" lists "Work" and offers
// to create "wor".
std::optional<QString> LabelPicker::newLabelName() const
{
    const QString name = m_filter->text().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    for (const MailFolder& label : allLabels())
        if (label.name.compare(name, Qt::CaseInsensitive) == 0)
            return std::nullopt;
    return name;
}

// The create row comes after the labels, so its index equals labels().size(); rowTitle(),
// rowCreates() and activate() rely on that.
int LabelPicker::rowCount() const
{
    return int(labels().size()) + (newLabelName() ? 1 : 0);
}

QString LabelPicker::rowTitle(int row) const
{
    const QList<MailFolder> shown = labels();
    if (row < shown.size())
        return shown.at(row).name;
    const std::optional<QString> name = newLabelName();
    return name ? QStringLiteral("Create label \u201C") + *name + QStringLiteral("\u201D") : QString();
}

bool LabelPicker::rowChecked(int row) const
{
    const QList<MailFolder> shown = labels();
    return row >= 0 && row < shown.size() && isOn(shown.at(row));
}

bool LabelPicker::rowCreates(int row) const
{
    return row == labels().size() && newLabelName().has_value();
}

// Finds the label as the conversation's own account knows it, since a merged row carries the id of
// just one account. The same folder is tried first, then a non-system label of the same name in
// any case. None means the account lacks the label. Needs a controller.
std::optional<MailFolder> LabelPicker::labelIn(const MailFolder& label, const MailThreadPtr& thread) const
{
    const MailAccount& account = m_controller->accountOf(thread);
    for (const MailFolder& folder : account.folders)
        if (folder.id == label.id && folder.name == label.name && folder.system == label.system)
            return folder;
    for (const MailFolder& folder : account.folders)
        if (!folder.system && folder.name.toLower() == label.name.toLower())
            return folder;
    return std::nullopt;
}

bool LabelPicker::isOn(const MailFolder& label) const
{
    const QList<MailThreadPtr> all = threads();
    // all_of() is true for an empty list, which would show every label as checked.
    if (all.isEmpty() || !m_controller)
        return false;
    // On means on for every conversation. With two of three labelled the row is unchecked, and
    // toggling it labels all three.
    return std::all_of(all.begin(), all.end(), [&](const MailThreadPtr& thread) {
        const std::optional<MailFolder> own = labelIn(label, thread);
        return own && thread->labelIds.contains(own->id);
    });
}

void LabelPicker::toggle(const MailFolder& label)
{
    // The conversations are fetched once, before any change, so the loops work on a fixed list
    // while the controller updates.
    const QList<MailThreadPtr> all = threads();
    if (isOn(label)) {
        for (const MailThreadPtr& thread : all)
            if (const std::optional<MailFolder> own = labelIn(label, thread))
                m_controller->changeLabels(thread, {}, {own->id});
        // Taking off a label added in this session cancels that entry rather than recording a
        // removal, so on and off again leaves nothing in the summary. The other branch mirrors
        // this.
        if (!m_added.removeOne(label.name))
            m_removed.append(label.name);
    } else {
        QList<MailThreadPtr> without;
        for (const MailThreadPtr& thread : all) {
            if (const std::optional<MailFolder> own = labelIn(label, thread))
                m_controller->changeLabels(thread, {own->id}, {});
            else
                without.append(thread);
        }
        // These conversations belong to accounts without such a label, so it is created there
        // under the same name.
        if (!without.isEmpty())
            createIn(without, label.name);
        if (!m_removed.removeOne(label.name))
            m_added.append(label.name);
    }
    refresh();
}

void LabelPicker::create(const QString& name)
{
    m_added.append(name);
    createIn(threads(), name);
    // Clearing the field brings the full list back through `textChanged`. `name` must not depend
    // on the field; activate() passes its own copy.
    m_filter->clear();
    setHighlight(0);
}

// Labels belong to accounts, so one is created per account, not per conversation. Given a1, b1, a2
// from accounts A and B, A gets a call with a1 first and a2 as the rest, and B one with b1 and an
// empty rest.
void LabelPicker::createIn(const QList<MailThreadPtr>& given, const QString& name)
{
    // A QHash has no fixed order, so the accounts are remembered in the order they first appear.
    QStringList order;
    QHash<QString, QList<MailThreadPtr>> groups;
    for (const MailThreadPtr& thread : given) {
        const QString id = m_controller->accountOfThreadId(thread->id).id;
        if (!groups.contains(id))
            order.append(id);
        groups[id].append(thread);
    }
    for (const QString& id : order) {
        QList<MailThreadPtr> group = groups.value(id);
        // A group exists only once a conversation was put into it, so there is always a first one
        // to take.
        const MailThreadPtr first = group.takeFirst();
        // The controller shows the label at once; its own failures are its to report.
        fireAndForget(m_controller->createLabel(first, name, group), QStringLiteral("Creating a label failed"));
    }
}

void LabelPicker::activate(int row, bool fromEnter)
{
    if (!m_controller)
        return;
    // This local list keeps the label alive while toggle() changes the controller's data.
    const QList<MailFolder> shown = labels();
    if (row >= 0 && row < shown.size()) {
        toggle(shown.at(row));
    } else if (const std::optional<QString> name = newLabelName()) {
        create(*name);
    } else {
        // Nothing to act on: Enter on an empty list leaves the picker open.
        return;
    }
    // Enter applies and closes, while a click applies and stays.
    if (fromEnter)
        close();
}

void LabelPicker::moveHighlight(int step)
{
    const int count = rowCount();
    // Besides having nowhere to go, std::clamp() would get an upper bound of -1 below its lower
    // bound, which is undefined.
    if (count == 0)
        return;
    // The ends hold: Up on the first row and Down on the last change nothing.
    setHighlight(std::clamp(m_highlight + step, 0, count - 1));
}

void LabelPicker::setHighlight(int row)
{
    const int before = m_highlight;
    // Stored before the rows are told, because painting asks the picker for the current highlight.
    m_highlight = row;
    m_rows->highlightChanged(before, row);
}

// Adding Work and removing Home gives “Labelled “Work” · removed “Home””; a removal alone starts
// with a capital. None when the changes cancel out or there were none.
std::optional<QString> LabelPicker::summary() const
{
    QStringList parts;
    if (!m_added.isEmpty())
        parts << QStringLiteral("Labelled ") + quoted(m_added);
    if (!m_removed.isEmpty())
        parts << (parts.isEmpty() ? QStringLiteral("Removed ") : QStringLiteral("removed ")) + quoted(m_removed);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Every change is already applied by now, so closing, by Escape too, undoes nothing; it only hands
// over the summary.
void LabelPicker::close()
{
    const std::optional<QString> text = summary();
    Navigator::closeRouteOf(this, text ? std::optional<QVariant>(*text) : std::nullopt);
}

void LabelPicker::refresh()
{
    const int count = rowCount();
    // The list may have shrunk: highlight 4 with three rows left becomes 2, and with no rows 0. It
    // is set directly, without a fade from a row that is gone.
    if (m_highlight >= count)
        m_highlight = std::max(0, count - 1);
    // Typed text yields a matching label or the create row, so this text appears only with a blank
    // field and no labels.
    m_empty->setVisible(count == 0);
    m_scroll->setVisible(count > 0);
    QPalette muted = m_empty->palette();
    muted.setColor(QPalette::WindowText, MailColors::textMuted());
    m_empty->setPalette(muted);
    QPalette field = m_filter->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::Text, MailColors::text());
    field.setColor(QPalette::PlaceholderText, MailColors::textMuted());
    m_filter->setPalette(field);
    m_rows->updateGeometry();
    // The list takes its natural height up to what maxSize leaves below the field row and the
    // divider, and scrolls beyond that.
    m_scroll->setFixedHeight(std::min(m_rows->sizeHint().height(), maxSize - m_filter->parentWidget()->sizeHint().height() - 1));
    m_rows->update();
    updateGeometry();
}

bool LabelPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("label-filter-icon")) {
        QPainter p(static_cast<QWidget*>(watched));
        p.setRenderHint(QPainter::Antialiasing);
        glyphs::label(p, 20, MailColors::textMuted());
        // Returning true ends the paint event here, so the widget's own handler doesn't run.
        return true;
    }
    if (event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("label-divider")) {
        QPainter p(static_cast<QWidget*>(watched));
        p.fillRect(static_cast<QWidget*>(watched)->rect(), MailColors::line());
        return true;
    }
    // The picker sees the field's keys first, so arrows, Enter and Escape drive the list while all
    // other keys reach the text.
    if (watched == m_filter && event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void LabelPicker::keyPressEvent(QKeyEvent* event)
{
    if (!handleKey(event))
        QWidget::keyPressEvent(event);
}

// Returns whether the key was used. Keys with a modifier are left alone, so the field keeps its
// editing shortcuts.
bool LabelPicker::handleKey(QKeyEvent* event)
{
    if (!plainKey(event))
        return false;
    switch (event->key()) {
    case Qt::Key_Down:
        moveHighlight(1);
        return true;
    case Qt::Key_Up:
        moveHighlight(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activate(m_highlight, true);
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return false;
    }
}

QCoro::Task<> showLabelPicker(QWidget* context, MailController* controller, MailThreadPtr thread,
                              QList<MailThreadPtr> more)
{
    QList<MailThreadPtr> threads{thread};
    // The main conversation may also be among `more`; listing it twice would apply each change to
    // it twice.
    for (const MailThreadPtr& other : std::as_const(more))
        if (other->id != thread->id)
            threads.append(other);
    // Looked up before the wait, and held by a guarded pointer because the host may be gone when
    // the picker closes.
    QPointer<ToastHost> toasts = ToastHost::of(context);
    auto* picker = new LabelPicker(controller, threads);
    Navigator* navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    auto* card = new PopupCard(picker, 14);
    card->setObjectName(QStringLiteral("label-picker"));
    QColor barrier = MailColors::scrim();
    barrier.setAlphaF(0.45f);
    // The two ways of showing the card make their tasks differently; keeping the task here lets
    // both share the focus request and the wait below.
    std::optional<QCoro::Task<std::optional<QVariant>>> closing;
    if (isPhoneForm()) {
        closing.emplace(showPopupCard(context, card, barrier));
    } else {
        // Centred across, a quarter of the free height above it.
        NavigatorRoute* route = navigator->pushOverlay(new PaletteOverlay(card, barrier, -0.5, 40));
        closing.emplace(route->result());
    }
    requestFocusOnceShown(context, picker->filterField());
    const std::optional<QVariant> closed = co_await std::move(*closing);
    // No value means nothing changed in the end, so no message is shown.
    if (!closed || !closed->isValid() || !toasts)
        co_return;
    toasts->clearSnackBars();
    toasts->showSnackBar(mailSnackBar(closed->toString()));
}
