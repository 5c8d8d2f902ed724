#include "calendar/invite_card.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "calendar/calendar_painting.h"
#include "calendar/event_details.h"
#include "calendar/event_details_icons.h"
#include "calendar/invite_answering.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"
#include "widgets/toast_host.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Text of the card's own size and weight, in the palette's text colour.
void setTextLook(QWidget* label, int pixels, QFont::Weight weight)
{
    QFont f = label->font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, MailColors::text());
    label->setPalette(pal);
}

constexpr int kButtonHeight = 42;
constexpr int kLayerStep = 7;  // what each layer behind a card shows below it
constexpr int kCheck = 17;
constexpr int kLabelInset = 12;  // room at each side of an answer's label

QLabel* cardLabel(const QString& text, double px, QFont::Weight weight, const QColor& color)
{
    QLabel* label = calendarTextLabel(text, px, weight, color, false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A label cut to its width with an ellipsis.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(const QString& text, int lines) : m_full(text), m_lines(lines)
    {
        setWordWrap(lines > 1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override
    {
        const int line = fontMetrics().lineSpacing();
        return {fontMetrics().horizontalAdvance(m_full), m_lines > 1 ? heightForWidth(width()) : line};
    }
    bool hasHeightForWidth() const override { return m_lines > 1; }
    int heightForWidth(int w) const override
    {
        const int line = fontMetrics().lineSpacing();
        if (w <= 0)
            return line;
        const QRect r = fontMetrics().boundingRect(QRect(0, 0, w, 10000), Qt::TextWordWrap, m_full);
        return qMin(r.height(), line * m_lines);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = elide(width());
        if (text() != shown)
            setText(shown);
    }

private:
    QString elide(int w) const
    {
        if (m_lines <= 1)
            return fontMetrics().elidedText(m_full, Qt::ElideRight, w);
        // Fill the first lines, then cut the last one.
        const QFontMetrics m = fontMetrics();
        QString rest = m_full;
        QString out;
        for (int line = 0; line < m_lines - 1 && !rest.isEmpty(); ++line) {
            int fit = rest.size();
            while (fit > 0 && m.horizontalAdvance(rest.left(fit)) > w)
                fit = rest.lastIndexOf(u' ', fit - 1) > 0 ? int(rest.lastIndexOf(u' ', fit - 1)) : fit - 1;
            if (fit <= 0)
                fit = 1;
            out += rest.left(fit).trimmed() + u'\n';
            rest = rest.mid(fit).trimmed();
        }
        if (rest.isEmpty())
            return out.trimmed();
        return out + m.elidedText(rest, Qt::ElideRight, w);
    }

    QString m_full;
    int m_lines;
};

// The 48 px tile with the calendar glyph.
class CalendarTile : public QWidget
{
public:
    CalendarTile() { setFixedSize(48, 48); setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = MailColors::lavender();
        fill.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        p.translate(13, 13);
        glyphs::calendar(p, 22, MailColors::lavender());
    }
};

// "+2 more": the further invitations a card stands for.
class MoreChip : public QWidget
{
public:
    MoreChip(int count, std::function<void()> action)
        : m_text(QStringLiteral("+%1 more").arg(count)), m_action(std::move(action))
    {
        setObjectName(QStringLiteral("invite-more"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_text);
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF m(chipFont());
        return {int(std::ceil(m.horizontalAdvance(m_text))) + 16, int(std::ceil(m.height())) + 6};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = MailColors::lavender();
        fill.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        p.setFont(chipFont());
        p.setPen(MailColors::lavender());
        p.drawText(QRectF(rect()), Qt::AlignCenter, m_text);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool click
            = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        m_pressed = false;
        if (click && m_action) {
            const auto action = m_action;
            action();
        }
    }

private:
    static QFont chipFont() { return calpaint::pixelFont(12.5, 600); }

    QString m_text;
    std::function<void()> m_action;
    bool m_pressed = false;
};

QCoro::Task<> undoInvitationAnswer(QPointer<CalendarController> controller, CalendarEvent event, bool series,
                                   RsvpStatus status, RsvpStatus previous)
{
    if (!controller)
        co_return;
    if (series) {
        auto undoing = controller->acceptSeries(event, true);
        co_await undoing;
    } else {
        auto undoing = controller->respond(event.withMyStatus(status), previous);
        co_await undoing;
    }
}

}  // namespace

// ------------------------------------------------------------------ button

InviteAnswerButton::InviteAnswerButton(const QString& label, bool primary, bool chosen, QWidget* parent)
    : QAbstractButton(parent), m_primary(primary), m_chosen(chosen)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    setFont(f);
}

int InviteAnswerButton::lead() const
{
    return m_chosen ? kCheck + 4 : 0;
}

int InviteAnswerButton::labelWidth() const
{
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
}

QSize InviteAnswerButton::sizeHint() const
{
    return {labelWidth() + 32 + lead(), kButtonHeight};
}

QSize InviteAnswerButton::minimumSizeHint() const
{
    return {std::max(kButtonHeight, labelWidth() + 2 * kLabelInset + lead()), kButtonHeight};
}

QString InviteAnswerButton::shownLabel() const
{
    const int room = qMax(0, width() - 2 * kLabelInset - lead());
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

void InviteAnswerButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool strong = isEnabled() || (m_primary && m_chosen);
    QColor textColor;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_primary) {
        QColor fill = MailColors::lavender();
        if (!strong)
            fill.setAlphaF(0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), kButtonHeight / 2.0, kButtonHeight / 2.0);
        textColor = MailColors::onAccent();
    } else {
        p.setPen(QPen(MailColors::line(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, kButtonHeight / 2.0 - 0.5, kButtonHeight / 2.0 - 0.5);
        textColor = strong ? MailColors::text() : MailColors::textMuted();
    }
    const int lead = this->lead();
    const QString label = shownLabel();
    const int textWidth = fontMetrics().horizontalAdvance(label);
    const double x = (width() - textWidth - lead) / 2.0;
    if (m_chosen) {
        p.save();
        p.translate(x, (height() - kCheck) / 2.0);
        glyphs::checkMark(p, kCheck, textColor);
        p.restore();
    }
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(QRectF(x + lead, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}

// ------------------------------------------------------------------ card

InviteCard::InviteCard(InviteCardInputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs))
{
    setAttribute(Qt::WA_Hover);
    if (m_inputs.onOpen)
        setCursor(Qt::PointingHandCursor);
    if (layers() > 0)
        setObjectName(QStringLiteral("invite-stack"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14 + kLayerStep * layers());
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* tileColumn = new QVBoxLayout;
    tileColumn->addWidget(new CalendarTile);
    tileColumn->addStretch(1);
    top->addLayout(tileColumn);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* headline = new ElidedLabel(m_inputs.headline, 1);
    headline->setObjectName(QStringLiteral("invite-headline"));
    setTextLook(headline, 16, QFont::Bold);
    if (m_inputs.timeLabel) {
        auto* headlineRow = new QHBoxLayout;
        headlineRow->setSpacing(8);
        headlineRow->addWidget(headline, 1);
        QLabel* time = cardLabel(*m_inputs.timeLabel, 13.5, QFont::Normal, MailColors::textMuted());
        time->setObjectName(QStringLiteral("invite-time"));
        headlineRow->addWidget(time, 0, Qt::AlignVCenter);
        texts->addLayout(headlineRow);
    } else {
        texts->addWidget(headline);
    }
    texts->addSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new ElidedLabel(m_inputs.title, 2);
    title->setObjectName(QStringLiteral("invite-title"));
    setTextLook(title, 16, QFont::DemiBold);
    titleRow->addWidget(title, 1);
    if (m_inputs.moreCount >= 1) {
        auto more = m_inputs.onMore ? m_inputs.onMore : m_inputs.onOpen;
        titleRow->addWidget(new MoreChip(m_inputs.moreCount, std::move(more)), 0, Qt::AlignTop);
    }
    auto* chevron = new PaintedIcon(&glyphs::chevronRight, 20, MailColors::textFaint(), nullptr);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(chevron, 0, Qt::AlignTop);
    texts->addLayout(titleRow);
    if (!m_inputs.whenLine.isEmpty()) {
        texts->addSpacing(3);
        QLabel* when = cardLabel(m_inputs.whenLine, 14, QFont::Normal, MailColors::textMuted());
        when->setObjectName(QStringLiteral("invite-when"));
        texts->addWidget(when);
    }
    if (m_inputs.meetingProvider) {
        texts->addSpacing(3);
        auto* provider = new QHBoxLayout;
        provider->setSpacing(6);
        auto* camera = new PaintedIcon(&eventIcons::videoCamera, 17, MailColors::textMuted(), nullptr);
        camera->setAttribute(Qt::WA_TransparentForMouseEvents);
        provider->addWidget(camera);
        QLabel* name = cardLabel(*m_inputs.meetingProvider, 14, QFont::Normal, MailColors::textMuted());
        name->setObjectName(QStringLiteral("invite-provider"));
        provider->addWidget(name, 1);
        texts->addLayout(provider);
    }
    top->addLayout(texts, 1);
    column->addLayout(top);
    column->addSpacing(12);

    const bool answered = m_inputs.answer && *m_inputs.answer != RsvpStatus::needsAction;
    const bool seriesPending = m_inputs.series && !answered;
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    struct Spec
    {
        RsvpStatus status;
        QString label;
        QString suffix;
        int share;
    };
    const Spec specs[] = {
        {RsvpStatus::accepted, seriesPending ? QStringLiteral("Accept series") : QStringLiteral("Accept"),
         QStringLiteral("Yes"), seriesPending ? 3 : 2},
        {RsvpStatus::tentative, QStringLiteral("Maybe"), QStringLiteral("Maybe"), 2},
        {RsvpStatus::declined, QStringLiteral("Decline"), QStringLiteral("No"), 2},
    };
    for (const Spec& spec : specs) {
        const bool current = answered && *m_inputs.answer == spec.status;
        const bool primary = answered ? current : spec.status == RsvpStatus::accepted;
        auto* button = new InviteAnswerButton(spec.label, primary, current, this);
        button->setObjectName(QStringLiteral("invitation-") + m_inputs.identifier + u'-' + spec.suffix);
        const bool enabled = m_inputs.onAnswer && !current;
        button->setEnabled(enabled);
        if (enabled) {
            const auto onAnswer = m_inputs.onAnswer;
            const RsvpStatus status = spec.status;
            connect(button, &QAbstractButton::clicked, this, [onAnswer, status] { onAnswer(status); });
        }
        buttons->addWidget(button, spec.share);
        (spec.status == RsvpStatus::accepted    ? m_accept
         : spec.status == RsvpStatus::tentative ? m_maybe
                                                : m_decline) = button;
    }
    column->addLayout(buttons);

    if (m_inputs.replyTo) {
        column->addSpacing(8);
        QLabel* replyTo = cardLabel(QStringLiteral("Your answer is e-mailed to ") + *m_inputs.replyTo, 12.5,
                                    QFont::Normal, MailColors::textMuted());
        replyTo->setObjectName(QStringLiteral("invite-reply-to"));
        replyTo->setWordWrap(true);
        column->addWidget(replyTo);
    }
}

InviteCard* InviteCard::replace(QWidget* host, InviteCard* old, InviteCardInputs inputs)
{
    if (old) {
        old->hide();
        host->layout()->removeWidget(old);
        old->deleteLater();
    }
    auto* card = new InviteCard(std::move(inputs), host);
    host->layout()->addWidget(card);
    return card;
}

InviteAnswerButton* InviteCard::button(RsvpStatus status) const
{
    switch (status) {
    case RsvpStatus::accepted:
        return m_accept;
    case RsvpStatus::tentative:
        return m_maybe;
    case RsvpStatus::declined:
        return m_decline;
    case RsvpStatus::needsAction:
        break;
    }
    return nullptr;
}

int InviteCard::layers() const
{
    return std::clamp(m_inputs.moreCount, 0, 2);
}

void InviteCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MailColors::line(), 1));
    // Further invitations show as narrowing edges below the card, the farthest first.
    const int layers = this->layers();
    const QColor raised = MailColors::surfaceRaised();
    const QColor soft = MailColors::surfaceSoft();
    for (int n = layers; n >= 1; --n) {
        const double f = n / 2.0;
        const auto mix = [f](double a, double b) { return a + (b - a) * f; };
        p.setBrush(QColor::fromRgbF(float(mix(raised.redF(), soft.redF())), float(mix(raised.greenF(), soft.greenF())),
                                    float(mix(raised.blueF(), soft.blueF())), float(mix(raised.alphaF(), soft.alphaF()))));
        const QRectF layer(n * 12, n * kLayerStep, width() - 2 * n * 12,
                           height() - n * kLayerStep - (layers - n) * kLayerStep);
        p.drawRoundedRect(layer.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }
    p.setBrush(raised);
    const QRectF card(0, 0, width(), height() - layers * kLayerStep);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

void InviteCard::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void InviteCard::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && m_inputs.onOpen) {
        const auto open = m_inputs.onOpen;
        open();
    }
}

// ------------------------------------------------------------------ shared answers

QString inviteAnswerWord(RsvpStatus status)
{
    switch (status) {
    case RsvpStatus::accepted:
        return QStringLiteral("Going");
    case RsvpStatus::tentative:
        return QStringLiteral("Maybe");
    default:
        return QStringLiteral("Declined");
    }
}

QString invitedBy(const CalendarEvent& event)
{
    if (!event.organizerName.trimmed().isEmpty())
        return event.organizerName;
    for (const CalendarAttendee& a : event.attendees) {
        const bool isOrganizer = a.organizer
            || (!event.organizerEmail.isEmpty() && a.email.compare(event.organizerEmail, Qt::CaseInsensitive) == 0);
        if (isOrganizer) {
            if (!a.name.trimmed().isEmpty())
                return a.name.trimmed();
            break;
        }
    }
    if (!event.organizerEmail.isEmpty())
        return event.organizerEmail;
    return QStringLiteral("Invitation");
}

QCoro::Task<> answerInvitation(QPointer<CalendarController> controller, CalendarEvent event, RsvpStatus status,
                               QPointer<ToastHost> toasts)
{
    if (!controller)
        co_return;
    const RsvpStatus previous = controller->answerTo(event).value_or(RsvpStatus::needsAction);
    const bool series = event.recurringEventId && !event.recurringEventId->isEmpty()
        && previous == RsvpStatus::needsAction && status == RsvpStatus::accepted;
    bool ok = false;
    if (series) {
        auto accepting = controller->acceptSeries(event);
        ok = co_await accepting;
    } else {
        auto responding = controller->respond(event, status);
        ok = co_await responding;
    }
    if (!ok) {
        showCalendarToast(toasts, QStringLiteral("Could not answer: ") + takeCalendarError(controller));
        co_return;
    }
    const QString word = series ? QStringLiteral("Series accepted") : inviteAnswerWord(status);
    showCalendarToast(toasts, word + QStringLiteral(": ") + event.title, [controller, event, series, status, previous] {
        fireAndForget(undoInvitationAnswer(controller, event, series, status, previous),
                      QStringLiteral("Undoing an answer failed"));
    });
}

std::optional<RsvpStatus> sentInviteAnswer(const MailThreadPtr& thread, const MailInvite& invite)
{
    if (!thread)
        return std::nullopt;
    for (qsizetype i = thread->messages.size() - 1; i >= 0; --i) {
        const MailMessagePtr& m = thread->messages.at(i);
        if (!m || !m->isMine || !m->invite || m->invite->method != u"REPLY" || m->invite->uid != invite.uid)
            continue;
        const QString answer = m->invite->answer.value_or(QString());
        if (answer == u"ACCEPTED")
            return RsvpStatus::accepted;
        if (answer == u"TENTATIVE")
            return RsvpStatus::tentative;
        if (answer == u"DECLINED")
            return RsvpStatus::declined;
        return std::nullopt;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ reader panel

InviteMessagePanel::InviteMessagePanel(MailThreadPtr thread, MailMessagePtr message, QString accountId,
                                       CalendarController* controller, QWidget* parent)
    : QWidget(parent), m_thread(std::move(thread)), m_message(std::move(message)), m_accountId(std::move(accountId)),
      m_controller(controller)
{
    setObjectName(QStringLiteral("message-invite"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_answering = new InviteAnswering(this, [this] { rebuild(); });
    if (controller)
        connect(controller, &CalendarController::changed, this, &InviteMessagePanel::rebuild);
    rebuild();
}

void InviteMessagePanel::rebuild()
{
    if (!m_controller || !m_message || !m_message->invite)
        return;
    const MailInvite invite = *m_message->invite;
    InviteAnswering::Answer answer = m_answering->answering(m_accountId, m_controller, invite, m_message, m_thread);
    const CalendarEventPtr& event = answer.event;

    InviteCardInputs in;
    in.identifier = QStringLiteral("message-") + invite.eventId();
    if (event) {
        in.headline = invitedBy(*event);
        in.title = event->title;
    } else {
        in.headline = invite.organizerName.isEmpty() ? m_message->sender : invite.organizerName;
        in.title = invite.title;
    }
    if (in.title.isEmpty())
        in.title = QStringLiteral("Invitation");
    const std::optional<Timestamp> start = event ? std::optional(event->start) : invite.start;
    const std::optional<Timestamp> end = event ? std::optional(event->end) : invite.end;
    const bool allDay = event ? event->allDay : invite.allDay;
    if (start)
        in.whenLine = inviteWhen(*start, end, allDay, m_controller->today());
    if (event && event->meeting)
        in.meetingProvider = event->meeting->provider;
    else
        in.meetingProvider = invite.meetingProvider;
    in.series = event && event->recurringEventId && !event->recurringEventId->isEmpty();
    in.answer = answer.answer;
    in.onAnswer = std::move(answer.onAnswer);
    in.replyTo = answer.replyTo;
    if (event) {
        QPointer<InviteMessagePanel> self(this);
        const CalendarEvent matched = *event;
        in.onOpen = [self, matched] {
            if (self)
                fireAndForget(showEventDetails(self, self->m_controller, matched),
                              QStringLiteral("Event details failed"));
        };
    }

    m_card = InviteCard::replace(this, m_card, std::move(in));
    updateGeometry();
}
