/*
 * Reduces the selected thread and its account to a small View value and shows that in widgets that
 * are built once. setInputs() works out a new View, stops if it equals the last one, and otherwise
 * lets apply() write it to the widgets. A stacked layout switches between the empty notice and the
 * details. Subject lines and the label row are hidden and shown, not created and deleted.
 */
#include "inbox/desktop_context_pane.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"
#include "widgets/painted_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

// Collects subjects in the account's thread order. With senders A, B, A and the third thread
// selected, `subjects` holds the first and third subjects and `ownSubject` is 1. If six matches
// come before the selected thread, the loop ends without reaching it and `ownSubject` stays -1.
DesktopContextPane::View DesktopContextPane::View::of(const MailThreadPtr& thread, const MailAccount& account)
{
    View view;
    // A null thread gives the default View whatever the account holds, so repeated calls without a
    // thread compare equal.
    if (!thread)
        return view;
    view.hasThread = true;
    view.sender = thread->sender;
    view.email = thread->senderEmail;
    view.label = thread->label.value_or(QString());
    for (const MailThreadPtr& other : account.threads) {
        if (view.subjects.size() == kMaxSubjects)
            break;
        // Null entries are skipped, and addresses that differ only in letter case count as one
        // sender.
        if (!other || other->senderEmail.compare(thread->senderEmail, Qt::CaseInsensitive) != 0)
            continue;
        // The id is compared too, since the account may hold another object for the same thread.
        // The index is taken before the append, so it is the position the subject is about to get.
        if (other == thread || other->id == thread->id)
            view.ownSubject = int(view.subjects.size());
        view.subjects.append(other->subject);
    }
    return view;
}

DesktopContextPane::DesktopContextPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-context-pane"));
    m_modes = new QStackedLayout(this);
    m_modes->setContentsMargins(0, 0, 0, 0);

    m_empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    auto* none = new PaintedText(12, 400, &MailColors::textFaint, m_empty);
    none->setObjectName(QStringLiteral("context-no-selection"));
    none->setText(QStringLiteral("No conversation selected"));
    none->setAlignment(Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(none);
    emptyColumn->addStretch(1);
    m_modes->addWidget(m_empty);

    m_details = new QWidget(this);
    auto* column = new QVBoxLayout(m_details);
    column->setContentsMargins(29, 29, 24, 20);
    column->setSpacing(0);
    m_sender = new PaintedText(18, 600, &MailColors::text, m_details);
    m_sender->setObjectName(QStringLiteral("context-sender"));
    m_sender->setMaxLines(2);
    column->addWidget(m_sender);
    column->addSpacing(33);
    m_email = new PaintedText(12.5, 500, &MailColors::textMuted, m_details);
    m_email->setObjectName(QStringLiteral("context-email"));
    column->addWidget(m_email);
    column->addSpacing(18);

    auto* mailRow = new QHBoxLayout;
    mailRow->setSpacing(8);
    mailRow->addWidget(new PaintedIcon(&glyphs::envelope, 17, std::nullopt, m_details));
    auto* mail = new PaintedText(12.5, 600, &MailColors::textMuted, m_details);
    mail->setText(QStringLiteral("Mail"));
    mailRow->addWidget(mail, 1);
    column->addLayout(mailRow);
    column->addSpacing(10);

    m_subjectColumn = new QVBoxLayout;
    m_subjectColumn->setSpacing(10);
    // All the lines exist from the start, so index i in m_subjects is also index i in
    // View::subjects. apply() relies on this.
    for (int i = 0; i < kMaxSubjects; ++i) {
        auto* subject = new PaintedText(12, 400, &MailColors::textMuted, m_details);
        subject->setObjectName(QStringLiteral("context-subject-%1").arg(i));
        subject->hide();
        m_subjectColumn->addWidget(subject);
        m_subjects.append(subject);
    }
    column->addLayout(m_subjectColumn);
    column->addSpacing(10);

    // The row is a widget of its own so that its top margin of 20 disappears with it when there is
    // no label.
    m_labelRow = new QWidget(m_details);
    auto* labelRow = new QHBoxLayout(m_labelRow);
    labelRow->setContentsMargins(0, 20, 0, 0);
    labelRow->setSpacing(8);
    labelRow->addWidget(new PaintedIcon(&glyphs::label, 16, std::nullopt, m_labelRow));
    m_label = new PaintedText(12, 600, &MailColors::textMuted, m_labelRow);
    m_label->setObjectName(QStringLiteral("context-label"));
    labelRow->addWidget(m_label, 1);
    m_labelRow->hide();
    column->addWidget(m_labelRow);

    column->addStretch(1);
    auto* fun = new PaintedText(10.5, 400, &MailColors::textFaint, m_details);
    fun->setText(QStringLiteral("Don't forget to have fun!"));
    column->addWidget(fun);
    m_modes->addWidget(m_details);

    // The glyphs take their colour from the palette at paint time.
    for (auto* icon : findChildren<PaintedIcon*>())
        icon->setColor(MailColors::textFaint());
    // The icons are given a colour value, while the texts are given a colour function, so a
    // palette change must hand each icon the new value. The search covers all depths, so nested
    // icons are included. update() repaints the background and edge.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        for (auto* icon : findChildren<PaintedIcon*>())
            icon->setColor(MailColors::textFaint());
        update();
    });
    // Must match the default m_view: a first setInputs() with a null thread equals it and returns
    // before apply().
    m_modes->setCurrentWidget(m_empty);
}

// m_view holds copies of the strings, not the thread, which is why a thread edited in place still
// compares as different.
void DesktopContextPane::setInputs(MailThreadPtr thread, MailAccount account)
{
    View view = View::of(thread, account);
    if (view == m_view)
        return;
    m_view = std::move(view);
    apply();
}

void DesktopContextPane::apply()
{
    QWidget* mode = m_view.hasThread ? m_details : m_empty;
    if (m_modes->currentWidget() != mode)
        m_modes->setCurrentWidget(mode);
    m_sender->setText(m_view.sender);
    m_email->setText(m_view.email);
    for (int i = 0; i < kMaxSubjects; ++i) {
        PaintedText* line = m_subjects[i];
        const bool shown = i < m_view.subjects.size();
        if (shown) {
            line->setText(m_view.subjects[i]);
            // An `ownSubject` of -1 equals no index, so then every shown line is muted.
            line->setColor(i == m_view.ownSubject ? &MailColors::text : &MailColors::textMuted);
        }
        // True only when the line is in the wrong state. isHidden() is asked because isVisible()
        // is also false while a parent is not shown.
        if (line->isHidden() == shown)
            line->setVisible(shown);
    }
    m_label->setText(m_view.label);
    if (m_labelRow->isHidden() == !m_view.label.isEmpty())
        m_labelRow->setVisible(!m_view.label.isEmpty());
}

// The edge is drawn after the fill, which would otherwise cover it. QRectF keeps its width of 0.8,
// which whole-number coordinates could not hold.
void DesktopContextPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), MailColors::contextPane());
    constexpr double edge = 0.8;
    p.fillRect(QRectF(0, 0, edge, height()), MailColors::line());
}
