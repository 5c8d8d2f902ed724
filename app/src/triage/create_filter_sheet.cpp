/*
 * Builds a form that starts from one conversation, lets the user adjust the filter, and hands it
 * to the caller's operation. Every edit, toggle and palette change ends in refresh(), which
 * derives the whole look of the form from the fields, m_busy, m_needsPermission and m_failure.
 * submit() sets those flags around the awaited operation: success closes the route with a
 * CreateFilterResult, failure leaves the sheet open with the text typed so far.
 * showCreateFilterSheet() wraps this and turns the closing value back into an optional result.
 */
#include "create_filter_sheet.h"

#include "platform/async.h"
#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/avatar_painting.h"
#include "widgets/busy_indicator.h"
#include "widgets/flat_button_style.h"
#include "widgets/focus_once_shown.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFont uiFont(double pixelSize, int weight = 400)
{
    return avatar::fontAt(QGuiApplication::font(), pixelSize, weight);
}

QIcon clearIcon()
{
    // 36 device pixels at ratio 2 make an 18 px icon. The ratio is set before the painter opens,
    // so the glyph is drawn in logical pixels and stays sharp on dense screens.
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    glyphs::cross(p, 18, MailColors::textMuted());
    return QIcon(pixmap);
}

// The variant must hold exactly CreateFilterResult, the type showCreateFilterSheet() reads back
// out of it.
QVariant resultValue(int changed, const MailFilter& filter)
{
    return QVariant::fromValue(CreateFilterResult{changed, filter});
}

}  // namespace

int CreateFilterSheet::labelColumn()
{
    return isPhoneForm() ? 106 : 112;
}

QString createdFilterMessage(const CreateFilterResult& result)
{
    // Zero covers both a filter not applied to existing mail and one that matched none, so no
    // count is shown.
    if (result.changed == 0)
        return QStringLiteral("Filter created");
    QStringList actions;
    if (result.filter.archive)
        actions << QStringLiteral("archived");
    if (result.filter.markRead)
        actions << QStringLiteral("marked read");
    // One conversation with only `archive` set gives "Filter created · 1 conversation archived";
    // with both actions they are joined by "and".
    return QStringLiteral("Filter created \u00B7 ") + QString::number(result.changed)
           + (result.changed == 1 ? QStringLiteral(" conversation ") : QStringLiteral(" conversations "))
           + actions.join(QStringLiteral(" and "));
}

// `thread` must not be null, since the initial field values are read from it. The order of
// construction matters: refresh() touches nearly every widget made here, so it may run only once
// all of them exist.
CreateFilterSheet::CreateFilterSheet(MailThreadPtr thread, QString accountEmail, CreateFilter createFilter,
                                     std::function<void()> grantPermissions, QWidget* parent)
    : QWidget(parent),
      m_thread(std::move(thread)),
      m_email(std::move(accountEmail)),
      m_createFilter(std::move(createFilter)),
      m_grantPermissions(std::move(grantPermissions))
{
    setObjectName(QStringLiteral("create-filter"));
    const MailFilter initial = MailFilter::likeThread(*m_thread, m_email);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(6);

    auto* title = new QLabel(QStringLiteral("Create filter"), this);
    title->setFont(uiFont(20, 700));
    layout->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("New mail like this, in ") + m_email, this);
    subtitle->setObjectName(QStringLiteral("filter-subtitle"));
    subtitle->setFont(uiFont(13.5));
    layout->addWidget(subtitle);
    layout->addSpacing(12);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    // The same width is fixed on each label in addField(), so the column and its labels agree.
    grid->setColumnMinimumWidth(0, labelColumn());
    grid->setColumnStretch(1, 1);
    m_from = addField(grid, 0, QStringLiteral("From"), QStringLiteral("filter-from"), initial.from);
    m_to = addField(grid, 1, QStringLiteral("To"), QStringLiteral("filter-to"), initial.to);
    m_subject = addField(grid, 2, QStringLiteral("Subject"), QStringLiteral("filter-subject"), initial.subject);
    m_words = addField(grid, 3, QStringLiteral("Has the words"), QStringLiteral("filter-words"), QString());
    auto* help = new QLabel(QStringLiteral("Words match anywhere, in any order. Quotes match an exact phrase."), this);
    help->setObjectName(QStringLiteral("filter-words-help"));
    help->setWordWrap(true);
    help->setFont(uiFont(12.5));
    grid->addWidget(help, 4, 1);
    layout->addLayout(grid);
    layout->addSpacing(10);

    // The box gets its state before `toggled` is connected. Otherwise the initial setChecked(true)
    // would call refresh() while later widgets are still null.
    const auto check = [this, layout](const QString& text, const QString& key, bool on) {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(key);
        box->setChecked(on);
        box->setFont(uiFont(14));
        box->setMinimumHeight(32);
        layout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, &CreateFilterSheet::refresh);
        return box;
    };
    m_archive = check(QStringLiteral("Skip the Inbox (archive it)"), QStringLiteral("filter-archive"), true);
    m_markRead = check(QStringLiteral("Mark as read"), QStringLiteral("filter-mark-read"), false);
    auto* divider = new QFrame(this);
    // refresh() finds the divider, the subtitle and the help text by object name to recolour them,
    // so these names must match the ones used there.
    divider->setObjectName(QStringLiteral("filter-divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    layout->addWidget(divider);
    m_applyExisting = check(QStringLiteral("Also do this to matching mail already here"),
                            QStringLiteral("filter-apply-existing"), true);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("filter-message"));
    m_message->setWordWrap(true);
    m_message->setFont(uiFont(13));
    layout->addSpacing(4);
    layout->addWidget(m_message);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("filter-cancel"));
    m_create = new QPushButton(QStringLiteral("Create filter"), this);
    m_create->setObjectName(QStringLiteral("filter-create"));
    m_grant = new QPushButton(QStringLiteral("Grant permission"), this);
    m_grant->setObjectName(QStringLiteral("filter-grant"));
    // A child of the create button and in no layout; refresh() centres it by hand.
    m_spinner = new BusyIndicator(18, m_create);
    m_spinner->hide();
    // Lets eventFilter() turn Enter on a focused button into a click.
    for (QPushButton* button : {m_cancel, m_create, m_grant})
        button->installEventFilter(this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    buttons->addWidget(m_grant);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { Navigator::closeRouteOf(this, std::nullopt); });
    connect(m_create, &QPushButton::clicked, this,
            [this] { fireAndForget(submit(), QStringLiteral("Creating a filter failed")); });
    connect(m_grant, &QPushButton::clicked, this, [this] {
        // Copied to a local first, because closing the route may end the life of this sheet and
        // its members. The sheet closes before the grant starts, and its caller sees no result.
        const std::function<void()> grant = m_grantPermissions;
        Navigator::closeRouteOf(this, std::nullopt);
        if (grant)
            grant();
    });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &CreateFilterSheet::refresh);
    refresh();
}

// Adds one labelled row and records the field in m_fields, through which refresh() enables it and
// shows its clear action. The text is set in the constructor, before any signal is connected, so
// filling in the first values doesn't trigger refresh() on a half-built form.
QLineEdit* CreateFilterSheet::addField(QGridLayout* grid, int row, const QString& label, const QString& key,
                                       const QString& text)
{
    auto* name = new QLabel(label, this);
    name->setFont(uiFont(14, 500));
    name->setObjectName(key + QStringLiteral("-label"));
    // A fixed column, so that the four fields start at the same place.
    name->setFixedWidth(labelColumn());
    grid->addWidget(name, row, 0);
    auto* field = new QLineEdit(text, this);
    field->setObjectName(key);
    field->setFont(uiFont(14));
    field->setMinimumHeight(34);
    auto* clear = field->addAction(clearIcon(), QLineEdit::TrailingPosition);
    clear->setToolTip(QStringLiteral("Clear ") + label);
    clear->setObjectName(key + QStringLiteral("-clear"));
    connect(clear, &QAction::triggered, field, &QLineEdit::clear);
    connect(field, &QLineEdit::textEdited, this, [this] { m_failure.reset(); });
    // Unlike `textEdited`, this also fires when the clear action empties the field. An old failure
    // no longer describes the changed text, so it goes and the hint for the new state takes its
    // place.
    connect(field, &QLineEdit::textChanged, this, [this] {
        m_failure.reset();
        refresh();
    });
    // Enter needs no check here: submit() returns at once when the form is incomplete or busy.
    connect(field, &QLineEdit::returnPressed, this,
            [this] { fireAndForget(submit(), QStringLiteral("Creating a filter failed")); });
    grid->addWidget(field, row, 1);
    m_fields.append(field);
    return field;
}

MailFilter CreateFilterSheet::filter() const
{
    MailFilter f;
    f.from = m_from->text();
    f.to = m_to->text();
    f.subject = m_subject->text();
    f.hasWords = m_words->text();
    f.archive = m_archive->isChecked();
    f.markRead = m_markRead->isChecked();
    return f;
}

// The one gate for both the button and submit(). A filter needs a criterion and an action: a
// sender with neither box ticked isn't ready, nor is a ticked box with all criteria empty. "Also
// do this to matching mail" doesn't count as an action.
bool CreateFilterSheet::isReady() const
{
    const MailFilter f = filter();
    return f.hasCriteria() && (f.archive || f.markRead) && !m_busy;
}

QString CreateFilterSheet::messageText() const
{
    // isVisible() is false for every child of a sheet not yet on screen, so isHidden() decides: a
    // label that wasn't hidden itself still reports its text.
    return m_message->isVisible() || !m_message->isHidden() ? m_message->text() : QString();
}

// Safe to repeat at any time, as it only reads the state and never changes the flags. Code that
// changes m_busy, m_failure or m_needsPermission must call it afterwards for the form to follow.
void CreateFilterSheet::refresh()
{
    const MailFilter f = filter();
    QString text;
    QColor colour = MailColors::textMuted();
    // One message at a time: a failure outranks the hints, and a missing criterion comes before a
    // missing action.
    if (m_failure) {
        text = *m_failure;
        colour = MailColors::errorText();
    } else if (!f.hasCriteria()) {
        text = QStringLiteral("Fill in at least one of From, To, Subject or Has the words.");
    } else if (!f.archive && !f.markRead) {
        text = QStringLiteral("Choose what happens to matching mail.");
    }
    m_message->setText(text);
    m_message->setHidden(text.isEmpty());
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, colour);
    m_message->setPalette(messagePalette);

    // Grant takes the place of Create, so just one of the two shows. Without a grant operation
    // Create stays, and the failure text alone tells of the missing permission.
    const bool offerGrant = m_needsPermission && bool(m_grantPermissions);
    m_grant->setVisible(offerGrant);
    m_create->setVisible(!offerGrant);
    m_create->setEnabled(isReady());
    m_create->setText(m_busy ? QString() : QStringLiteral("Create filter"));
    // The text has just been emptied, which would let the layout shrink the button. Its present
    // width is held as the minimum while busy and released afterwards.
    m_create->setMinimumWidth(m_busy ? m_create->width() : 0);
    m_spinner->setVisible(m_busy);
    m_spinner->setColor(MailColors::lavender());
    // Centres the spinner from the current sizes: 18 px in a button 120 px wide starts at x = 51.
    m_spinner->move((m_create->width() - m_spinner->width()) / 2, (m_create->height() - m_spinner->height()) / 2);
    for (QLineEdit* field : std::as_const(m_fields)) {
        field->setEnabled(!m_busy);
        // The clear action shows only where there is something to clear and the form can be
        // edited.
        for (QAction* action : field->actions())
            action->setVisible(!m_busy && !field->text().isEmpty());
    }
    m_archive->setEnabled(!m_busy);
    m_markRead->setEnabled(!m_busy);
    m_applyExisting->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);

    // The colours are part of the style sheet text, so the sheets are built again to follow a
    // palette change.
    m_cancel->setStyleSheet(flatButtonStyle(MailColors::text()));
    m_create->setStyleSheet(flatButtonStyle(MailColors::lavender()));
    m_grant->setStyleSheet(flatButtonStyle(MailColors::lavender()));
    QPalette divider = palette();
    divider.setColor(QPalette::Window, MailColors::line());
    findChild<QFrame*>(QStringLiteral("filter-divider"))->setPalette(divider);
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, MailColors::textMuted());
    findChild<QLabel*>(QStringLiteral("filter-subtitle"))->setPalette(muted);
    findChild<QLabel*>(QStringLiteral("filter-words-help"))->setPalette(muted);
}

// Runs one attempt. m_busy is set before the first suspension, so a second Enter or click during
// the wait ends at isReady() and can't create the filter twice.
QCoro::Task<> CreateFilterSheet::submit()
{
    if (!isReady())
        co_return;
    // The sheet can be closed and deleted during the wait; after it, members may be touched only
    // once `self` has been checked.
    QPointer<CreateFilterSheet> self(this);
    // The values are taken before the wait, so the result carries exactly the filter that was
    // sent.
    const MailFilter sent = filter();
    const bool apply = m_applyExisting->isChecked();
    m_busy = true;
    m_failure.reset();
    m_needsPermission = false;
    refresh();
    // A local copy lives in the coroutine's frame. If the operation is itself a coroutine lambda,
    // its captures stay alive even when the sheet and its member are gone.
    const CreateFilter create = m_createFilter;
    try {
        const int changed = co_await create(m_thread, sent, apply);
        if (self)
            Navigator::closeRouteOf(self, resultValue(changed, sent));
        // m_busy stays true after success, so the form can't be submitted again while the route
        // closes.
        co_return;
    } catch (const MailFilterPermissionException& e) {
        if (!self)
            co_return;
        // Set along with the failure text, so that refresh() explains the problem and offers the
        // grant button together.
        m_needsPermission = true;
        m_failure = e.message();
    } catch (...) {
        if (!self)
            co_return;
        m_failure = currentExceptionText();
    }
    m_busy = false;
    refresh();
}

void CreateFilterSheet::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier; masking it makes both Enter keys equal. The
    // comparison is exact, so Ctrl+Shift+Enter doesn't submit.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && (mods == Qt::ControlModifier || mods == Qt::MetaModifier)) {
        fireAndForget(submit(), QStringLiteral("Creating a filter failed"));
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CreateFilterSheet::eventFilter(QObject* watched, QEvent* event)
{
    // A push button outside a dialog lets Enter through: the focused one takes it, as Space.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (button->isEnabled())
                button->click();
            // Consumed even when the button is disabled, so a plain Enter goes no further.
            // Ctrl+Enter isn't caught here and can still reach keyPressEvent().
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<std::optional<CreateFilterResult>> showCreateFilterSheet(QWidget* context, MailThreadPtr thread,
                                                                     QString accountEmail,
                                                                     CreateFilterSheet::CreateFilter createFilter,
                                                                     std::function<void()> grantPermissions)
{
    auto* sheet = new CreateFilterSheet(std::move(thread), std::move(accountEmail), std::move(createFilter),
                                        std::move(grantPermissions));
    // A keyboard's first stop; a phone raises no keyboard for a button.
    if (!isPhoneForm())
        requestFocusOnceShown(context, sheet->createButton());
    // Resumes only when the sheet has closed, which is why the focus request comes before it.
    const std::optional<QVariant> closed = co_await showAdaptiveSheet(context, sheet);
    // Cancel and Grant close without a value, and both end here as "no filter created".
    if (!closed || !closed->isValid())
        co_return std::nullopt;
    co_return closed->value<CreateFilterResult>();
}
