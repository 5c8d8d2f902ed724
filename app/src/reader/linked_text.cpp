/*
 * Shows plain mail text with the web and mail addresses in it as links. The text is cut into plain
 * and link runs, a target is worked out for every link run, and rebuild turns the runs into HTML
 * for a label. A click brings back an href, which is matched against the stored targets before
 * openLinkAt opens one. The n-th link run belongs to the n-th entry of m_targets, an order that
 * the constructor and rebuild both rely on.
 */
#include "linked_text.h"

#include "content/links.h"
#include "platform/async.h"
#include "platform/ecma_regex.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"

#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// The first branch finds web addresses, and its last character may not be punctuation or a closing
// bracket, so the full stop that ends a sentence stays outside the link. The second finds mail
// addresses and wants a dot in the domain. Compiled once, on first use.
const QRegularExpression& linkPattern()
{
    static const QRegularExpression pattern = ecma::regex(
        QStringLiteral("\\b(?:https?://|www\\.)[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]"
                       "|\\b[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+\\b"),
        ecma::IgnoreCase);
    return pattern;
}

// Also turns double quotes into entities, without which a value could end the href attribute
// early.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace

std::optional<QUrl> linkTarget(const QString& linkText)
{
    const QString lower = linkText.toLower();
    QUrl url;
    if (lower.startsWith(u"http://") || lower.startsWith(u"https://")) {
        url = QUrl(linkText, QUrl::StrictMode);
    } else if (lower.startsWith(u"www.")) {
        url = QUrl(QStringLiteral("https://") + linkText, QUrl::StrictMode);
    } else {
        url.setScheme(QStringLiteral("mailto"));
        url.setPath(linkText, QUrl::StrictMode);
    }
    if (!url.isValid())
        return std::nullopt;
    return withoutUserInfo(url);
}

// The runs joined together give back the text exactly, and none is empty. In a text of 20
// characters with a link from 5 to 12, the runs cover 0–5, 5–12 and 12–20. Empty text gives no
// runs.
QList<LinkedText::Run> LinkedText::splitRuns(const QString& text)
{
    QList<Run> runs;
    qsizetype at = 0;
    auto matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() > at)
            runs.append({text.mid(at, match.capturedStart() - at), false});
        runs.append({match.captured(), true});
        at = match.capturedEnd();
    }
    if (at < text.size())
        runs.append({text.mid(at), false});
    return runs;
}

LinkedText::LinkedText(QString text, double pixelSize, double lineHeight, ColorFunction color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_pixelSize(pixelSize), m_lineHeight(lineHeight), m_color(color)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::RichText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                     | Qt::LinksAccessibleByMouse);
    // With this off, QLabel reports a clicked link through linkActivated instead of opening it
    // itself.
    m_label->setOpenExternalLinks(false);
    m_label->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_label->setFont(avatar::fontAt(QGuiApplication::font(), pixelSize, 400));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_label);
    // Only a target of our own making opens: the label's text came from the
    // mail, so its links are looked up among the runs, never taken as given.
    connect(m_label, &QLabel::linkActivated, this, [this](const QString& href) {
        // If the same address occurs twice the first entry is used, which leads to the same
        // target.
        for (int i = 0; i < m_targets.size(); ++i) {
            if (m_targets[i] && m_targets[i]->toString(QUrl::FullyEncoded) == href) {
                openLinkAt(i);
                return;
            }
        }
    });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &LinkedText::rebuild);
    m_runs = splitRuns(m_text);
    // An invalid link still adds an entry, an empty one, so that later links keep their index.
    for (const Run& run : m_runs) {
        if (run.link)
            m_targets.append(linkTarget(run.text));
    }
    rebuild();
}

// The colours are written into the HTML, so a palette change needs new markup and not just a
// repaint. The pre-wrap style keeps the mail's line breaks and runs of spaces, and a line height
// of 1.5 becomes 150%.
void LinkedText::rebuild()
{
    const QString colour = m_color().name(QColor::HexRgb);
    const QString link = MailColors::readerLink().name(QColor::HexRgb);
    QString html = QStringLiteral("<div style=\"white-space: pre-wrap; color: %1; line-height: %2%;\">")
                       .arg(colour)
                       .arg(qRound(m_lineHeight * 100));
    int linkIndex = 0;
    for (const Run& run : m_runs) {
        if (!run.link) {
            html += escaped(run.text);
            continue;
        }
        const std::optional<QUrl>& target = m_targets[linkIndex++];
        // The real address, so that the menu's "Copy Link Location" copies it.
        const QString href = target ? escaped(target->toString(QUrl::FullyEncoded)) : QString();
        // All three values go into one arg call, which fills the markers in a single pass. With
        // chained calls, a percent escape such as "%2F" in the address could be taken for a
        // marker.
        html += QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>")
                    .arg(href, link, escaped(run.text));
    }
    html += QStringLiteral("</div>");
    m_label->setText(html);
}

// An index out of range or a link without a target is ignored.
void LinkedText::openLinkAt(int linkIndex)
{
    if (linkIndex < 0 || linkIndex >= m_targets.size() || !m_targets[linkIndex])
        return;
    const QUrl url = *m_targets[linkIndex];
    // Only web pages and mail addresses open from mail text.
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
        return;
    // The address is passed as a parameter, so the coroutine keeps its own copy. A capture would
    // live in the temporary lambda, which is gone once this statement ends, while the coroutine
    // may still be running.
    fireAndForget(
        [](QUrl target) -> QCoro::Task<> {
            co_await openLink(target);
        }(url),
        QStringLiteral("Could not open the link"));
}
