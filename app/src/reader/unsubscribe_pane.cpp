/*
 * A thread's unsubscribe data becomes a column of buttons, and the chosen one is carried out. The
 * pane's constructor has unsubscribeOffer() check the links once, then builds one SenderAction for
 * each usable method. A click starts execute(), which holds the method in m_running as a lock;
 * meanwhile refresh() disables the actions and the close button. Success closes the route with the
 * method as an int, which showUnsubscribePane() turns back into the enum, while failure releases
 * the lock and shows the error text.
 */
#include "unsubscribe_pane.h"

#include "widgets/palette_field.h"
#include "content/parse_unsubscribe_info.h"
#include "reader/reader_icons.h"
#include "widgets/mail_glyphs.h"
#include "reader/sheet_parts.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/brand_verified_check.h"
#include "widgets/focus_once_shown.h"
#include "widgets/navigator.h"
#include "widgets/sender_avatar.h"
#include "widgets/touch_scroll.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Absent text becomes an empty URL, so a missing link and one that does not parse both come back
// as none.
std::optional<QUrl> lenient(const std::optional<QString>& text)
{
    const QUrl url(text.value_or(QString()), QUrl::TolerantMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

QWidget* rule(int height, int left, int right)
{
    auto* band = new QWidget;
    band->setFixedHeight(height);
    auto* layout = new QVBoxLayout(band);
    // The margins leave one pixel for the line: a height of 13 gives 6 above and 6 below, a height
    // of 1 gives none. With an even height the spare pixel goes below, so 12 gives 5 and 6.
    layout->setContentsMargins(left, (height - 1) / 2, right, height - 1 - (height - 1) / 2);
    layout->addWidget(new DividerLine);
    return band;
}

}  // namespace

// The pane's constructor does not call this; it adds its actions in the same order by its own
// tests, so a new method has to be added in both places.
QList<MailUnsubscribeMethod> UnsubscribeOffer::methods() const
{
    QList<MailUnsubscribeMethod> out;
    if (oneClickHost)
        out << MailUnsubscribeMethod::oneClick;
    if (pageHost)
        out << MailUnsubscribeMethod::webPage;
    if (mailAddress)
        out << MailUnsubscribeMethod::email;
    out << MailUnsubscribeMethod::blockSender;
    return out;
}

UnsubscribeOffer unsubscribeOffer(const MailThread& thread, bool blockOnly)
{
    UnsubscribeOffer offer;
    // Done before the early return below, because the pane passes this flag to the avatar and the
    // verified check in block-only mode too. One matching message is enough, and null entries are
    // skipped.
    for (const MailMessagePtr& m : thread.messages) {
        if (m && m->dmarcPass && m->senderEmail.compare(thread.senderEmail, Qt::CaseInsensitive) == 0) {
            offer.logo = true;
            break;
        }
    }
    if (blockOnly || !thread.unsubscribe)
        return offer;
    const MailUnsubscribeInfo& info = *thread.unsubscribe;
    // A one-click address that does not parse, or that the request would refuse, offers nothing.
    if (info.canOneClick()) {
        const std::optional<QUrl> url = lenient(info.oneClickUrl);
        if (url && isSafeWebUnsubscribe(*url))
            offer.oneClickHost = url->host();
    }
    // Independent of one-click, so a thread can offer both the request and the page.
    if (const std::optional<QUrl> page = lenient(info.webUrl); page && isSafeWebUnsubscribe(*page))
        offer.pageHost = page->host();
    // Email is a fallback for one-click. The test reads oneClickHost rather than canOneClick(), so
    // a one-click link that was turned down above still leaves email on offer. The path leaves out
    // the link's query, such as a subject.
    if (const std::optional<QUrl> mail = lenient(info.mailtoUrl);
        mail && mail->scheme().toLower() == u"mailto" && !offer.oneClickHost)
        offer.mailAddress = mail->path();
    return offer;
}

// ---- SenderAction

SenderAction::SenderAction(MailUnsubscribeMethod method, PaintedIcon::PaintFunction icon, QString title,
                           QString subtitle, bool danger, bool phone, QWidget* parent)
    : QAbstractButton(parent), m_method(method), m_titleText(std::move(title)), m_subtitleText(std::move(subtitle)),
      m_danger(danger), m_phone(phone)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_titleText);
    setAccessibleDescription(m_subtitleText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 14, 12, 14);
    row->setSpacing(0);
    // Icon and spinner share this fixed box, with no layout between them, so swapping one for the
    // other does not move the text.
    auto* lead = new QWidget;
    lead->setFixedSize(22, 22);
    m_icon = new PaintedIcon(icon, 22, actionColor(), lead);
    m_spinner = new Spinner(22, 2, actionColor(), lead);
    m_spinner->hide();
    row->addWidget(lead, 0, Qt::AlignTop);
    row->addSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(m_titleText);
    m_title->setFont(sheetFont(phone ? 17 : 15, 600));
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(m_subtitleText);
    m_subtitle->setFont(sheetFont(phone ? 14 : 13));
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    // On a phone m_return stays null, which is why refresh() and showsReturnKey() test it. The
    // column keeps its width of 28 (margin 10 plus icon 18) while the sign is hidden, so the texts
    // do not wrap anew when the focus moves.
    if (!phone) {
        auto* tail = new QWidget;
        tail->setFixedWidth(28);
        auto* tailLayout = new QVBoxLayout(tail);
        tailLayout->setContentsMargins(10, 0, 0, 0);
        m_return = new PaintedIcon(&ReaderIcons::returnKey, 18, actionColor(), nullptr);
        tailLayout->addWidget(m_return, 0, Qt::AlignVCenter);
        row->addWidget(tail);
    }
    // Lets presses on the labels and icons reach the button itself. This has to follow the last
    // addition to the row: findChildren() sees the labels only once their layout has been added
    // and they have this button as an ancestor.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

QColor SenderAction::actionColor() const
{
    return m_danger ? MailColors::errorText() : MailColors::lavender();
}

bool SenderAction::showsReturnKey() const
{
    // Asks relative to this button, so the answer holds even while the pane is not on screen.
    return m_return && m_return->isVisibleTo(this);
}

void SenderAction::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

void SenderAction::refresh()
{
    QColor color = actionColor();
    QColor muted = MailColors::textMuted();
    // A running action is disabled as well, but keeps its full colour; the others fade to 38 %.
    if (!isEnabled() && !m_busy) {
        color.setAlphaF(0.38);
        muted.setAlphaF(0.38);
    }
    m_icon->setColor(color);
    m_icon->setVisible(!m_busy);
    m_spinner->setVisible(m_busy);
    m_title->setStyleSheet(cssColor(color));
    m_subtitle->setStyleSheet(cssColor(muted));
    if (m_return) {
        m_return->setColor(color);
        m_return->setVisible(hasFocus() && isEnabled());
    }
    update();
}

void SenderAction::paintEvent(QPaintEvent*)
{
    // Only the background highlight is painted here; icon and texts are child widgets drawn on
    // top. A press shows stronger (0.16) than mere focus (0.10).
    if ((!hasFocus() && !isDown()) || !isEnabled())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = actionColor();
    fill.setAlphaF(isDown() ? 0.16 : 0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void SenderAction::enterEvent(QEnterEvent* event)
{
    // The mouse and the keyboard highlight the same action.
    if (isEnabled())
        setFocus(Qt::MouseFocusReason);
    QAbstractButton::enterEvent(event);
}

void SenderAction::keyPressEvent(QKeyEvent* event)
{
    // The Enter key of the number pad arrives with KeypadModifier, so that bit is masked out. With
    // another modifier, such as Shift, the key goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (isEnabled())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SenderAction::focusInEvent(QFocusEvent* event)
{
    // The highlight and the return-key sign both depend on hasFocus(), so gaining and losing the
    // focus each need a refresh.
    QAbstractButton::focusInEvent(event);
    refresh();
}

void SenderAction::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    refresh();
}

void SenderAction::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // setEnabled() is not virtual, so this event is how the dimming follows it, also when a parent
    // widget is disabled.
    if (event->type() == QEvent::EnabledChange)
        refresh();
}

// ---- UnsubscribePane

UnsubscribePane::UnsubscribePane(MailThreadPtr thread, bool blockOnly, UnsubscribePerform perform, bool phone,
                                 QWidget* parent)
    : QWidget(parent), m_thread(std::move(thread)), m_blockOnly(blockOnly), m_perform(std::move(perform)),
      m_offer(unsubscribeOffer(*m_thread, blockOnly))
{
    // The initialiser list has already dereferenced m_thread, so a null thread is not allowed
    // here; showUnsubscribePane() turns it away first. m_offer reads the member because the
    // parameter has been moved from, which relies on m_thread being declared before m_offer.
    setObjectName(QStringLiteral("unsubscribe-pane"));
    // The pane scrolls itself: the sheet sizes it by its content's height for the width.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so its wrapped labels reflow instead of being
    // cut off; sideways scrolling is off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    TouchScroll::attach(m_scroll);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_inner = new QWidget;
    m_inner->setAutoFillBackground(false);
    m_scroll->setWidget(m_inner);
    outer->addWidget(m_scroll);
    auto* column = new QVBoxLayout(m_inner);
    column->setContentsMargins(12, 12, 12, 14);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    header->addWidget(new SenderAvatar(m_thread->sender, m_thread->senderEmail, m_offer.logo, 42), 0, Qt::AlignTop);
    header->addSpacing(12);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(0);
    auto* name = new ClampedLabel(m_thread->sender, 2);
    name->setObjectName(QStringLiteral("unsubscribe-sender"));
    name->setFont(sheetFont(18, 600));
    name->setColor(MailColors::text());
    nameRow->addWidget(name, 1);
    nameRow->addWidget(new BrandVerifiedCheck(m_thread->senderEmail, m_offer.logo, 16), 0, Qt::AlignTop);
    names->addLayout(nameRow);
    auto* address = new QLabel(m_thread->senderEmail);
    address->setObjectName(QStringLiteral("unsubscribe-address"));
    address->setFont(sheetFont(13.5));
    address->setStyleSheet(cssColor(MailColors::textMuted()));
    names->addWidget(address);
    header->addLayout(names, 1);
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("unsubscribe-close"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setIcon(ReaderIcons::icon(&glyphs::cross, 21, MailColors::textMuted()));
    m_close->setIconSize(QSize(21, 21));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(36, 36);
    // Keeps Tab and the arrow keys among the actions; the focus does not land on the close button.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    // Closing without a value is what makes showUnsubscribePane() complete with none.
    connect(m_close, &QToolButton::clicked, this, [this] { Navigator::closeRouteOf(this, std::nullopt); });
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    column->addSpacing(12);
    column->addWidget(rule(1, 10, 10));
    column->addSpacing(6);

    // In block-only mode the offer is empty on purpose, so the notice is left out and
    // noOptionLabel() returns null.
    if (!m_offer.any() && !blockOnly) {
        m_noOption = new QLabel(QStringLiteral("No unsubscribe option found"));
        m_noOption->setObjectName(QStringLiteral("unsubscribe-none"));
        m_noOption->setFont(sheetFont(14));
        m_noOption->setStyleSheet(cssColor(MailColors::textMuted()));
        m_noOption->setContentsMargins(12, 6, 12, 6);
        column->addWidget(m_noOption);
    }

    // The reference captures serve only the calls in this constructor. The click handler outlives
    // it and therefore takes the method by value. Appending to m_actions in layout order matters,
    // since the Up and Down keys walk that list.
    const auto add = [&](MailUnsubscribeMethod method, PaintedIcon::PaintFunction icon, const QString& title,
                         const QString& subtitle, bool danger) {
        auto* a = new SenderAction(method, icon, title, subtitle, danger, phone);
        a->setObjectName(QStringLiteral("unsubscribe-action-") + QString::number(int(method)));
        connect(a, &SenderAction::clicked, this, [this, method] {
            fireAndForget(execute(method), QStringLiteral("Unsubscribe pane"));
        });
        a->installEventFilter(this);
        column->addWidget(a);
        m_actions << a;
    };
    if (m_offer.oneClickHost)
        add(MailUnsubscribeMethod::oneClick, &ReaderIcons::unsubscribe, QStringLiteral("Unsubscribe"),
            QStringLiteral("Send a request to ") + *m_offer.oneClickHost + QStringLiteral(" and archive this conversation."),
            false);
    if (m_offer.pageHost)
        add(MailUnsubscribeMethod::webPage, &ReaderIcons::openInNew, QStringLiteral("Open unsubscribe page"),
            QStringLiteral("Finish on ") + *m_offer.pageHost + QStringLiteral(" in your browser."), false);
    if (m_offer.mailAddress)
        add(MailUnsubscribeMethod::email, &ReaderIcons::outgoingMail, QStringLiteral("Unsubscribe by email"),
            QStringLiteral("Send a request to ") + *m_offer.mailAddress + QStringLiteral(" and archive this conversation."),
            false);
    if (m_offer.any()) {
        // The left inset of 48 lines the rule up with the action texts: margin 12, icon 22 and gap
        // 14. Without a method above it there is no rule, and actionRule() returns null.
        m_actionRule = rule(13, 48, 10);
        column->addWidget(m_actionRule);
    }
    // Added without a condition, so m_actions holds at least this entry and first() below has
    // something to return.
    add(MailUnsubscribeMethod::blockSender, &ReaderIcons::block, QStringLiteral("Block & report spam"),
        QStringLiteral("Report this mail to Google. Future messages from this address go to Trash."), true);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("unsubscribe-error"));
    m_error->setWordWrap(true);
    m_error->setFont(sheetFont(14));
    m_error->setStyleSheet(cssColor(MailColors::errorText()));
    m_error->setContentsMargins(12, 8, 12, 0);
    m_error->hide();
    column->addWidget(m_error);
    column->addStretch();

    // The first action is the preferred method on offer; in block-only mode, or with nothing on
    // offer, it is the block action.
    requestFocusOnceShown(this, m_actions.first());
}

void UnsubscribePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A scroll bar only when the content is taller than the pane at its full width.
    m_scroll->setVerticalScrollBarPolicy(m_inner->heightForWidth(width()) <= height() ? Qt::ScrollBarAlwaysOff
                                                                                       : Qt::ScrollBarAsNeeded);
}

int UnsubscribePane::heightForWidth(int width) const
{
    // The outer layout has no margins and the scroll area no frame, so the content's height is the
    // pane's height.
    return m_inner->heightForWidth(width);
}

QSize UnsubscribePane::sizeHint() const
{
    // Taken from the content, because a scroll area limits its own size hint and would report too
    // little for tall content.
    return m_inner->sizeHint();
}

// Null when the method is not on offer for this thread.
SenderAction* UnsubscribePane::action(MailUnsubscribeMethod method) const
{
    for (SenderAction* a : m_actions) {
        if (a->method() == method)
            return a;
    }
    return nullptr;
}

bool UnsubscribePane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The cast pointer is only compared with the list; an object that is not one of the
        // actions gives -1 and falls through.
        const qsizetype at = m_actions.indexOf(static_cast<SenderAction*>(watched));
        if (at >= 0 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
            && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
            const qsizetype next = at + (key->key() == Qt::Key_Down ? 1 : -1);
            // No wrapping: with three actions, Down on index 2 gives 3 and the focus stays. The
            // key is consumed even then, so the button's own arrow handling does not move the
            // focus elsewhere.
            if (next >= 0 && next < m_actions.size())
                m_actions[next]->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UnsubscribePane::refresh()
{
    for (SenderAction* a : m_actions) {
        // An empty m_running equals no method, so this also clears the spinner after a failure.
        a->setBusy(m_running == a->method());
        a->setEnabled(!m_running);
    }
    m_close->setEnabled(!m_running);
}

QCoro::Task<> UnsubscribePane::execute(MailUnsubscribeMethod method)
{
    // One method at a time; a second call returns without touching the run in progress.
    if (m_running)
        co_return;
    // The pane can be destroyed while the coroutine is suspended. After the await, self has to be
    // tested before any member is used.
    QPointer<UnsubscribePane> self(this);
    m_running = method;
    m_error->hide();
    m_error->clear();
    refresh();
    // The outcome is kept in locals, which live in the coroutine frame and remain usable if the
    // pane is gone when the catch block runs.
    QString failure;
    bool failed = false;
    try {
        // Thrown inside the try block, so a missing operation takes the same path as one that
        // fails.
        if (!m_perform)
            throw std::runtime_error("Not available.");
        auto run = m_perform(method);
        co_await run;
    } catch (...) {
        failed = true;
        failure = currentExceptionText();
    }
    // Closed meanwhile: the outcome is not reported.
    if (!self || !isVisible())
        co_return;
    if (!failed) {
        // m_running stays set, so the actions remain disabled while the sheet closes.
        Navigator::closeRouteOf(this, QVariant(int(method)));
        co_return;
    }
    // The order counts: the lock is released first so that refresh() enables the actions, and only
    // then can the chosen one take the focus, which a disabled widget cannot.
    m_running.reset();
    m_error->setText(failure);
    m_error->show();
    refresh();
    if (SenderAction* a = action(method))
        a->setFocus(Qt::OtherFocusReason);
    // The focus goes to the button and not to the message, so a screen reader is told of the error
    // text separately.
    if (QAccessible::isActive()) {
        QAccessibleEvent alert(m_error, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

QCoro::Task<std::optional<MailUnsubscribeMethod>> showUnsubscribePane(QWidget* context, MailThreadPtr thread,
                                                                      UnsubscribePerform perform, bool blockOnly)
{
    // The pane's constructor dereferences the thread, so null ends here, with the same result as a
    // pane closed without a choice.
    if (!thread)
        co_return std::nullopt;
    auto* pane = new UnsubscribePane(std::move(thread), blockOnly, std::move(perform));
    AdaptiveSheetOptions options;
    // The pane has its own scroll area, so the sheet is told not to supply the scrolling.
    options.scrollsItself = true;
    auto showing = showAdaptiveSheet(context, pane, options);
    const std::optional<QVariant> result = co_await showing;
    // Either no result or an invalid one means that no method was completed.
    if (!result || !result->isValid())
        co_return std::nullopt;
    // Reverses the int that execute() stored, so both ends have to keep the same conversion.
    co_return std::optional<MailUnsubscribeMethod>(MailUnsubscribeMethod(result->toInt()));
}
