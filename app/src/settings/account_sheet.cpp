/*
 * Shows a sheet with two pages, slides between them and rebuilds the one on screen when a service
 * or the palette reports a change. open() builds the other page and starts the animation, whose
 * values reach placePages(), while scheduleRebuild() defers to rebuild(), which swaps the current
 * page for a fresh copy without a slide. Both go through buildPage(), which reads the services
 * anew, so a page can be thrown away at any time. The pages are plain children with no layout over
 * them, so placePages() has to run after each change of page, size or progress.
 */
#include "settings/account_sheet.h"

#include "content/links.h"
#include "controller/mail_controller.h"
#include "google/read_receipts.h"
#include "platform/async.h"
#include "settings/account_actions.h"
#include "settings/account_tile.h"
#include "settings/phone_reader_action_settings.h"
#include "settings/settings_font.h"
#include "settings/settings_glyphs.h"
#include "settings/settings_parts.h"
#include "settings/theme_previews.h"
#include "storage/notification_settings.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/label_button.h"
#include "widgets/mail_glyphs.h"
#include "widgets/navigator.h"
#include "widgets/painted_text.h"
#include "widgets/thin_scroll_bar.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// A 14 px dot in an account's colour: the leading part of its receipt row.
class AccentDot : public QWidget
{
public:
    AccentDot(QColor color, QWidget* parent = nullptr) : QWidget(parent), m_color(color) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// Wraps `body` in a vertical scroll area, which takes ownership of it. The area, its viewport and
// the body all stay unfilled, so what shows behind the cards is the rounded background drawn by
// AccountSheet::paintEvent.
QScrollArea* scrolled(QWidget* body, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("settings-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // A page taller than the sheet scrolls rather than squeezing its cards.
    body->setSizePolicy(body->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    scroll->setWidget(body);
    // setWidget turns the fill on; the sheet's own background shows through.
    body->setAutoFillBackground(false);
    styleThinScrollBar(scroll->verticalScrollBar());
    TouchScroll::attach(scroll);
    return scroll;
}

// Gives fireAndForget a plain Task<> to run. The awaited object is a local, so it lives in the
// coroutine's frame until the wait is over, and its result is dropped.
QCoro::Task<> openPrivacyPage()
{
    auto open = openPrivacyPolicy();
    co_await open;
}

}  // namespace

AccountSheet::AccountSheet(AccountSheetInputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("account-sheet"));
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { placePages(v.toDouble()); });
    // Runs only when a slide reaches its end, since stopping it midway emits no finished(). The
    // pointer is cleared by hand because deleteLater() leaves the page alive until the event loop
    // gets to it, and placePages() would go on moving it.
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_leaving)
            m_leaving->deleteLater();
        m_leaving = nullptr;
        placePages(1);
    });
    if (m_inputs.controller)
        connect(m_inputs.controller, &MailController::changed, this, &AccountSheet::scheduleRebuild);
    // Some icons are given a colour value read while the page is built, so a new palette needs new
    // pages and not just a repaint.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &AccountSheet::scheduleRebuild);
    if (m_inputs.notificationSettings)
        connect(m_inputs.notificationSettings, &NotificationSettings::changed, this, &AccountSheet::scheduleRebuild);
    if (m_inputs.readReceipts)
        connect(m_inputs.readReceipts, &ReadReceipts::changed, this, &AccountSheet::scheduleRebuild);
    if (m_inputs.phoneReaderActions)
        connect(m_inputs.phoneReaderActions, &PhoneReaderActions::changed, this, &AccountSheet::scheduleRebuild);
    // The first page appears in place: there is nothing to slide out, so it is laid out at the end
    // position without starting the animation.
    m_current = buildPage(m_page);
    placePages(1);
}

// Joins the section names and capitalises the first letter. With receipts on a phone layout this
// gives "Notifications, receipts, theme, email actions", without them on a wide one
// "Notifications, appearance". The list starts with a fixed entry, so text[0] exists.
QString AccountSheet::preferencesSummary() const
{
    QStringList parts{QStringLiteral("notifications")};
    if (m_inputs.readReceipts)
        parts.append(QStringLiteral("receipts"));
    parts.append(m_inputs.phoneLayout ? QStringLiteral("theme, email actions") : QStringLiteral("appearance"));
    QString text = parts.join(QStringLiteral(", "));
    text[0] = text[0].toUpper();
    return text;
}

// Makes `page` current and slides it in while the old one slides out. Asking for the page already
// shown does nothing, so a repeated click neither restarts the slide nor rebuilds.
void AccountSheet::open(SettingsPage page)
{
    if (page == m_page)
        return;
    // Preferences comes in from the right and main from the left, so going back mirrors going in.
    // placePages() reads this flag for the whole slide.
    m_forward = page == SettingsPage::preferences;
    m_page = page;
    // A slide may still be running when the next one is asked for. Its outgoing page is dropped
    // here, as stopping the animation below skips the cleanup in finished(), and m_leaving can
    // track one page only.
    if (m_leaving)
        m_leaving->deleteLater();
    m_leaving = m_current;
    // Read before the new page is built, so the answer describes the state the user left and not
    // one changed by the swap.
    const bool hadFocus = holdsFocus();
    m_current = buildPage(page);
    m_slide->stop();
    // Puts the new page just outside the sheet before the animation starts, so it can't be painted
    // at its default position first.
    placePages(0);
    m_slide->start();
    if (hadFocus)
        focusPage(m_current, {});
}

bool AccountSheet::holdsFocus() const
{
    // Nothing focused counts too: the keys must not stay dead, nor go to the page under the sheet.
    const QWidget* focus = QApplication::focusWidget();
    // Focus on a container around the sheet counts as well. Only focus in some unrelated widget
    // gives false, and open() then leaves it where it is.
    return !focus || focus == this || isAncestorOf(focus) || focus->isAncestorOf(this);
}

// Tries the named widget first, then walks the focus chain through the page, and at last takes the
// focus on the sheet itself, so that keyPressEvent still gets Escape on a page with nothing to
// focus. An empty name skips the first step, as in open(), where the new page has no counterpart
// of the old widget.
void AccountSheet::focusPage(QWidget* page, const QString& objectName)
{
    if (!page)
        return;
    if (!objectName.isEmpty()) {
        if (auto* same = page->findChild<QWidget*>(objectName); same && same->focusPolicy() & Qt::TabFocus) {
            same->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // The chain is a ring through the whole window, so the walk ends when it comes back to the
    // page or steps outside it. Visibility is tested relative to the page, which lets a row
    // qualify even while the sheet is not yet shown.
    for (QWidget* w = page->nextInFocusChain(); w && w != page && page->isAncestorOf(w); w = w->nextInFocusChain()) {
        if (w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void AccountSheet::keyPressEvent(QKeyEvent* event)
{
    // Escape on the preferences page goes back to the main page; on the main page the sheet closes.
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && m_page == SettingsPage::preferences) {
        event->accept();
        open(SettingsPage::main);
        return;
    }
    // The base class ignores the key, which passes it on to the parent widget. Escape on the main
    // page and Escape with Shift, Ctrl or Alt take this way; the keypad flag alone does not count
    // as a modifier.
    QWidget::keyPressEvent(event);
}

void AccountSheet::scheduleRebuild()
{
    // Deferred: the change may come from a click inside the page being replaced.
    if (m_rebuildScheduled)
        return;
    // Folds a burst of changes into one rebuild: three signals before the event loop runs again
    // start one timer. The timer is tied to this object, so nothing fires once the sheet is gone.
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change reported while the page is being built schedules
        // another one instead of being lost.
        m_rebuildScheduled = false;
        rebuild();
    });
}

// Replaces the current page with a fresh copy of the same one, carrying over the scroll offset and
// the focus. A page still sliding out is left alone, and the running slide goes on with the new
// copy.
void AccountSheet::rebuild()
{
    if (!m_current)
        return;
    int scroll = 0;
    if (auto* area = m_current->findChild<QScrollArea*>())
        scroll = area->verticalScrollBar()->value();
    QWidget* old = m_current;
    const QWidget* focus = QApplication::focusWidget();
    // Stricter than holdsFocus(): a rebuild can be set off by a change in the background, so it
    // must not draw the focus in from elsewhere, nor claim it when nothing has it.
    const bool hadFocus = focus && old->isAncestorOf(focus);
    const QString focusedName = hadFocus ? focus->objectName() : QString();
    m_current = buildPage(m_page);
    if (auto* area = m_current->findChild<QScrollArea*>()) {
        // A scroll bar clamps its value to its range, and a new page has no useful range until it
        // has a size and its layout has run. Without these two steps an offset of 300 could fall
        // back to 0. If the new content is shorter, the offset ends at its new maximum.
        m_current->resize(old->size());
        m_current->layout()->activate();
        area->verticalScrollBar()->setValue(scroll);
    }
    // Done before the old page is hidden, because hiding a widget that holds the focus makes Qt
    // move it to the next one in the chain.
    if (hadFocus)
        focusPage(m_current, focusedName);
    // Deletion waits for the event loop, so the old page is hidden at once to keep it from showing
    // along with its copy.
    old->hide();
    old->deleteLater();
    placePages(m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toDouble() : 1);
    update();
}

// The builders return a widget without a parent. Setting one hands over ownership but also hides
// the widget, so show() has to come after it.
QWidget* AccountSheet::buildPage(SettingsPage page)
{
    QWidget* built = page == SettingsPage::main ? buildMain() : buildPreferences();
    built->setParent(this);
    built->show();
    return built;
}

// Stacks a header that stays put over a body that scrolls and takes the remaining height.
// rebuild() relies on this shape: it looks for the scroll area inside the frame and activates the
// frame's layout.
QWidget* AccountSheet::pageFrame(QWidget* header, QWidget* body)
{
    auto* frame = new QWidget;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(scrolled(body, frame), 1);
    return frame;
}

QWidget* AccountSheet::buildMain()
{
    // The controller may be gone by the time a rebuild runs. The account list is then empty and
    // the card holds just the add and reconnect row.
    MailController* controller = m_inputs.controller.data();
    const QList<MailAccount> accounts = controller ? controller->accounts() : QList<MailAccount>{};

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 18, 12, 8);
    auto* title = new PaintedText(28, 600, &MailColors::text, header);
    title->setObjectName(QStringLiteral("settings-title"));
    title->setText(QStringLiteral("Settings"));
    headerRow->addWidget(title, 1, Qt::AlignVCenter);
    LabelButton::Look doneLook;
    doneLook.textSize = 17;
    doneLook.weight = 600;
    doneLook.color = &MailColors::lavender;
    auto* done = new LabelButton(QStringLiteral("Done"), doneLook, header);
    done->setObjectName(QStringLiteral("settings-done"));
    connect(done, &QAbstractButton::clicked, this, [this] { Navigator::closeRouteOf(this, std::nullopt); });
    headerRow->addWidget(done, 0, Qt::AlignVCenter);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 0, 16, 24);
    column->setSpacing(0);
    column->addWidget(new SettingsHeading(QStringLiteral("Accounts")));
    QList<QWidget*> rows;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const MailAccount account = accounts.at(i);
        const int index = int(i);
        // The handlers capture copies of the inputs, the index and the account, so they don't
        // refer to this loop's variables. The index is the account's place in the list read for
        // this build.
        auto inputs = m_inputs;
        rows.append(new AccountTile(
            account, controller && index == controller->activeIndex(),
            [inputs, index] {
                if (inputs.onSelectAccount)
                    inputs.onSelectAccount(index);
            },
            [inputs] {
                if (inputs.onReconnect)
                    inputs.onReconnect();
            },
            [inputs, account] {
                if (inputs.onRemoveAccount)
                    inputs.onRemoveAccount(account);
            }));
    }
    rows.append(new AccountActions(m_inputs.onAddAccount, m_inputs.onReconnect));
    auto* accountsCard = new SettingsCard(rows);
    accountsCard->setObjectName(QStringLiteral("settings-accounts"));
    column->addWidget(accountsCard);

    // One account has nothing to merge. Two or more also prove that the controller exists, since
    // without it the list above is empty, so it can be used below without a check.
    if (accounts.size() >= 2) {
        column->addSpacing(16);
        auto onUnified = m_inputs.onUnifiedChanged;
        auto* unified = new SettingsSwitchRow(QStringLiteral("Unified inbox"),
                                              QStringLiteral("All accounts in one list, newest first"), nullptr,
                                              nullptr, controller->unified(), [onUnified](bool on) {
                                                  if (onUnified)
                                                      onUnified(on);
                                              });
        unified->setObjectName(QStringLiteral("settings-unified"));
        auto* card = new SettingsCard({unified});
        column->addWidget(card);
    }

    column->addWidget(new SettingsHeading(QStringLiteral("App")));
    auto* preferences = new SettingsLinkRow(QStringLiteral("Preferences"), preferencesSummary(),
                                            &settingsglyphs::sliders, [this] { open(SettingsPage::preferences); });
    preferences->setObjectName(QStringLiteral("settings-preferences"));
    SettingsRowFields privacy;
    privacy.title = QStringLiteral("Privacy policy");
    privacy.icon = &settingsglyphs::privacy;
    privacy.trailing = new PaintedIcon(&settingsglyphs::openInNew, 20, MailColors::textMuted(), nullptr);
    privacy.onTap = [] { fireAndForget(openPrivacyPage(), QStringLiteral("Opening the privacy page failed")); };
    auto* privacyRow = new SettingsRow(std::move(privacy));
    privacyRow->setObjectName(QStringLiteral("settings-privacy"));
    column->addWidget(new SettingsCard({preferences, privacyRow}));
    // Takes up the spare height, so on a page shorter than the sheet the cards stay at the top at
    // their own height.
    column->addStretch(1);
    return pageFrame(header, body);
}

QWidget* AccountSheet::buildPreferences()
{
    MailController* controller = m_inputs.controller.data();
    auto* header = new SettingsPageHeader(QStringLiteral("Preferences"), [this] { open(SettingsPage::main); });

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 0, 16, 24);
    column->setSpacing(0);

    column->addWidget(new SettingsHeading(QStringLiteral("Notifications")));
    NotificationSettings* notifications = m_inputs.notificationSettings;
    // Without a store the switch shows off and flipping it changes nothing.
    auto* meetings = new SettingsSwitchRow(QStringLiteral("Meetings"), QStringLiteral("10 minutes before"),
                                           &glyphs::calendar, nullptr, notifications ? notifications->meetings() : false,
                                           [notifications](bool on) {
                                               if (notifications)
                                                   notifications->setMeetings(on);
                                           });
    meetings->setObjectName(QStringLiteral("notify-meetings"));
    column->addWidget(new SettingsCard({meetings}));

    // Needs both: the service knows which accounts are on, the controller lists the accounts.
    if (ReadReceipts* receipts = m_inputs.readReceipts; receipts && controller) {
        column->addWidget(new SettingsHeading(QStringLiteral("Read receipts")));
        auto* line = new PaintedText(13, 400, &MailColors::textMuted);
        line->setText(QStringLiteral("Track opens of sent mail by account."));
        line->setContentsMargins(4, 0, 4, 0);
        column->addWidget(line);
        column->addSpacing(8);
        QList<QWidget*> rows;
        const QStringList enabled = receipts->enabledAccounts();
        // The switch handlers outlive this function, so they hold a guarded pointer and do nothing
        // once the service is deleted.
        QPointer<ReadReceipts> service(receipts);
        for (const MailAccount& account : controller->accounts()) {
            const QString id = account.id;
            auto* row = new SettingsSwitchRow(AccountTile::displayName(account), account.email, nullptr,
                                              new AccentDot(QColor::fromRgba(account.accent)),
                                              enabled.contains(id.toLower()), [service, id](bool on) {
                                                  if (service)
                                                      service->setEnabled(id, on);
                                              });
            // The id makes the name different for each account, so a lookup by name, like the one
            // in focusPage(), can tell these rows apart.
            row->setObjectName(QStringLiteral("read-receipts-") + id);
            rows.append(row);
        }
        column->addWidget(new SettingsCard(rows));
    }

    if (m_inputs.showAppearance) {
        column->addWidget(new SettingsHeading(QStringLiteral("Appearance")));
        column->addWidget(new ThemePreviews);
    }
    if (m_inputs.phoneLayout && m_inputs.phoneReaderActions) {
        column->addWidget(new SettingsHeading(QStringLiteral("Email actions")));
        column->addWidget(new PhoneReaderActionSettings(m_inputs.phoneReaderActions));
    }
    column->addStretch(1);
    return pageFrame(header, body);
}

// Places both pages side by side for a progress from 0 to 1. At 0.25 on a sheet 520 px wide, going
// forward puts the new page at x = 390 and the old one at -130, so they meet at 390; going back
// gives -390 and 130. At 1 the new page fills the sheet and the old one lies just outside.
void AccountSheet::placePages(double progress)
{
    const int w = width();
    const int shift = int(std::lround(w * (1 - progress)));
    if (m_current)
        m_current->setGeometry(m_forward ? shift : -shift, 0, w, height());
    if (m_leaving) {
        const int out = int(std::lround(w * progress));
        m_leaving->setGeometry(m_forward ? -out : out, 0, w, height());
    }
}

void AccountSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout resizes the pages, so they are fitted here. In the middle of a slide the current
    // progress is kept, otherwise the page would jump to its end position for a frame.
    placePages(m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toDouble() : 1);
}

void AccountSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MailColors::background());
    p.drawRoundedRect(QRectF(rect()), 20, 20);
}
