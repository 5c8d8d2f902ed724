/*
 * Builds the signed-out page once, in the constructor, from the texts and callbacks it is handed;
 * a change of error or theme colours means a new screen, which MailApp makes. A scroll area fills
 * the widget and holds one centred content column. The error box and its Retry button exist when
 * there is something to report, so their accessors can return null. resizeEvent then sizes the
 * column to the window, and the two callbacks run straight from button clicks.
 */
#include "shell/connect_account_screen.h"

#include "content/links.h"
#include "platform/async.h"
#include "shell/google_sign_in_button.h"
#include "theme/mail_colors.h"
#include "widgets/mirl_mark.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Used for the layout margins in the constructor and again in resizeEvent, where both sides are
// taken off the available room; the two must stay equal or the page would scroll too early or too
// late.
constexpr int kPageMargin = 28;

// Plain text is forced so that an error message containing markup characters is shown literally.
// The colour goes in through the palette and is fixed when the label is made.
QLabel* paragraph(const QString& text, int pixelSize, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The style sheet bakes in the lavender of this moment, so the button does not follow a later
// theme change by itself; the whole screen is built again for that.
QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "padding: 8px 0px; text-align: left; }")
                              .arg(MailColors::lavender().name()));
    return button;
}

}  // namespace

// The sign-in problem is folded into the error before anything is laid out. With error "A" and
// problem "B" the box reads "A", a blank line, then "B"; when both texts are equal it is said
// once, and a problem alone becomes the error.
ConnectAccountScreen::ConnectAccountScreen(std::function<void()> connectAction, std::function<void()> retry,
                                           std::optional<QString> error, std::optional<QString> signInProblem,
                                           QWidget* parent)
    : QWidget(parent), m_connect(std::move(connectAction)), m_retry(std::move(retry))
{
    // Both are said while both hold.
    if (signInProblem)
        error = error && *error != *signInProblem ? *error + QStringLiteral("\n\n") + *signInProblem
                                                  : *signInProblem;
    setObjectName(QStringLiteral("connectAccountScreen"));
    auto* scroll = m_scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    auto* page = new QWidget;
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    auto* content = m_content = new QWidget(page);
    content->setObjectName(QStringLiteral("connectContent"));
    // The same limits, 470 and 720, are used in resizeEvent and have to change together.
    content->setMaximumSize(470, 720);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pageLayout->addWidget(content, 0, Qt::AlignCenter);
    scroll->setWidget(page);
    // The page's own background shows through the scroll area.
    page->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MirlMark(54, content), 0, Qt::AlignLeft);
    // This stretch of 2 and the later one of 3 share the spare height, so a tall window leaves
    // more room below the texts than above them. In a low window both shrink to nothing.
    column->addStretch(2);

    auto* headline = paragraph(QStringLiteral("Simple.\nFast.\nFocused."), 39, MailColors::text(), content);
    headline->setObjectName(QStringLiteral("connectHeadline"));
    QFont headlineFont = headline->font();
    headlineFont.setWeight(QFont::DemiBold);
    headlineFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.2);
    headline->setFont(headlineFont);
    // Tightly set: lines close to the font size.
    headline->setText(QStringLiteral("<div style=\"line-height:96%\">Simple.<br>Fast.<br>Focused.</div>"));
    // paragraph() set the label to plain text, which would show the div tags as typed. The line
    // height needs rich text, so the format is switched here.
    headline->setTextFormat(Qt::RichText);
    column->addWidget(headline);
    column->addSpacing(20);

    column->addWidget(paragraph(
        QStringLiteral("Mirl Mail connects directly to Gmail and Calendar. It uses your contacts to suggest "
                       "recipients and a private Drive folder to sync reminders, Send Later and read receipt "
                       "settings."),
        15, MailColors::textMuted(), content));
    column->addSpacing(12);
    column->addWidget(paragraph(QStringLiteral("Gmail can send your email address and an inbox change number to our "
                                               "notification service even with alerts off. The service can’t read "
                                               "your mail."),
                                15, MailColors::textMuted(), content));
    column->addSpacing(4);
    auto* privacy = textButton(QStringLiteral("Privacy policy"), content);
    privacy->setObjectName(QStringLiteral("privacyPolicy"));
    // The inner coroutine lambda captures nothing, so it can go on after the temporary lambda
    // object that started it is gone.
    connect(privacy, &QPushButton::clicked, this,
            [] { fireAndForget([]() -> QCoro::Task<> { co_await openPrivacyPolicy(); }(),
                               QStringLiteral("Could not open the privacy policy")); });
    column->addWidget(privacy, 0, Qt::AlignLeft);
    column->addStretch(3);

    if (error) {
        auto* box = new QFrame(content);
        box->setObjectName(QStringLiteral("connectErrorBox"));
        // The selector names this one frame. QLabel is itself a QFrame, so a bare QFrame rule
        // would draw the border and background around the message label too.
        box->setStyleSheet(QStringLiteral("QFrame#connectErrorBox { background: %1; border: 1px solid %2; "
                                          "border-radius: 14px; }")
                               .arg(MailColors::errorSurface().name(QColor::HexArgb),
                                    MailColors::errorBorder().name(QColor::HexArgb)));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(16, 12, 16, 12);
        m_errorLabel = paragraph(*error, 14, MailColors::errorSurfaceText(), box);
        m_errorLabel->setObjectName(QStringLiteral("connectError"));
        m_errorLabel->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1;")
                                        .arg(MailColors::errorSurfaceText().name()));
        boxLayout->addWidget(m_errorLabel);
        column->addWidget(box);
        // Retry is tied to the error box: without an error no button is made, even when a retry
        // callback was given.
        if (m_retry) {
            m_retryButton = textButton(QStringLiteral("Retry inbox sync"), content);
            m_retryButton->setObjectName(QStringLiteral("retryInboxSync"));
            connect(m_retryButton, &QPushButton::clicked, this, [this] {
                if (m_retry)
                    m_retry();
            });
            column->addWidget(m_retryButton, 0, Qt::AlignLeft);
        }
        column->addSpacing(16);
    }

    m_signIn = new GoogleSignInButton(content);
    // A sign-in problem turns the button off; an ordinary error leaves it on, so the user can try
    // signing in again.
    m_signIn->setEnabled(!signInProblem);
    connect(m_signIn, &QAbstractButton::clicked, this, [this] {
        if (m_connect)
            m_connect();
    });
    column->addWidget(m_signIn, 0, Qt::AlignHCenter);
}

void ConnectAccountScreen::resizeEvent(QResizeEvent* event)
{
    // maximumViewportSize leaves scroll bars out of the reckoning, so a bar that appears does not
    // change the sizes set here. An 800 by 600 viewport gives room of 744 by 544: the column
    // becomes 470 wide and at least 544 high. At 400 wide it becomes 344. The lower bound of 0
    // keeps a tiny window from asking for a negative size.
    QWidget::resizeEvent(event);
    // At most 470 by 720, centred; lower windows scroll.
    const QSize room = m_scroll->maximumViewportSize() - QSize(2 * kPageMargin, 2 * kPageMargin);
    m_content->setFixedWidth(qBound(0, room.width(), 470));
    m_content->setMinimumHeight(qBound(0, room.height(), 720));
}

void ConnectAccountScreen::paintEvent(QPaintEvent*)
{
    // The colour is read at each paint, so a repaint is enough for the background to follow the
    // theme.
    QPainter p(this);
    p.fillRect(rect(), MailColors::background());
}
