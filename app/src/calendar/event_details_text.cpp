/*
 * Turns an event's description or place, which may hold HTML, into runs of plain text and links,
 * and shows them in one selectable label. linkRuns swaps each anchor for a numbered token, lets
 * plainDescription clean the whole text, then puts the anchors back and looks for bare addresses
 * in between. EventLinkedText writes the runs as its own escaped HTML, with an index into
 * m_targets as each href. Clicks and hovers both go through targetOf, which decides whether a link
 * has a target to open.
 */
#include "calendar/event_details_text.h"

#include "content/links.h"
#include "platform/async.h"
#include "platform/ecma_regex.h"
#include "theme/mail_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QToolTip>

namespace {

// Control characters rather than markup, so a token around an anchor's number passes through the
// tag and entity replacements of plainDescription unchanged.
const QChar kTokenStart(0x0001);
const QChar kTokenEnd(0x0002);

std::optional<QUrl> parseLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty())
        return std::nullopt;
    return url;
}

void appendBareLinks(QList<LinkRun>& runs, const QString& stretch)
{
    static const QRegularExpression bareUrl =
        ecma::regex(QStringLiteral("https?://[^\\s<>\"']+"), ecma::IgnoreCase);
    static const QString trailing = QStringLiteral(".,;:!?)]");
    qsizetype at = 0;
    QString carry;
    auto it = bareUrl.globalMatch(stretch);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString link = m.captured(0);
        QString removed;
        // Punctuation at the end belongs to the sentence, not the address. When a match ends in a
        // closing bracket and a full stop, the loop strips the stop, then the bracket, and
        // prepends each, so their order is kept; carry then puts them at the front of the next
        // plain run.
        while (!link.isEmpty() && trailing.contains(link.back())) {
            removed.prepend(link.back());
            link.chop(1);
        }
        const QString before = carry + stretch.mid(at, m.capturedStart(0) - at);
        if (!before.isEmpty())
            runs.append({before, std::nullopt});
        runs.append({link, parseLink(link)});
        carry = removed;
        at = m.capturedEnd(0);
    }
    const QString rest = carry + stretch.mid(at);
    if (!rest.isEmpty())
        runs.append({rest, std::nullopt});
}

bool isMeetingWord(const QString& text)
{
    // Anchored at both ends: "Zoom" counts as a meeting word, while "Zoom room 4" is still looked
    // up as a place.
    static const QRegularExpression notAPlace = ecma::regex(
        QStringLiteral("^(zoom|(google )?meet|(microsoft )?teams( meeting)?|webex|facetime|phone( call)?|call|online|"
                       "virtual|tbd)$"),
        ecma::IgnoreCase);
    return notAPlace.match(text).hasMatch();
}

// Takes the address by value, so the coroutine's frame keeps it after the caller's copy is gone.
QCoro::Task<> openPlaceLink(QUrl url)
{
    auto opening = openMeetingLink(url);
    co_await opening;
}

QCoro::Task<> openTextLink(QUrl url)
{
    auto opening = openLink(url);
    co_await opening;
}

}  // namespace

QString plainDescription(const QString& text)
{
    static const QRegularExpression br = ecma::regex(QStringLiteral("<br\\s*/?>"), ecma::IgnoreCase);
    static const QRegularExpression blockEnd = ecma::regex(QStringLiteral("</p>|</div>|</li>"), ecma::IgnoreCase);
    static const QRegularExpression tag = ecma::regex(QStringLiteral("<[^>]+>"));
    static const QRegularExpression breaks = ecma::regex(QStringLiteral("\n{3,}"));
    QString out = text;
    // Breaks and closing blocks must become newlines before the general tag pattern runs, which
    // would delete them and join the lines. Entities come after the tags, so an escaped angle
    // bracket stays visible as text and does not start a tag.
    out.replace(br, QStringLiteral("\n"));
    out.replace(blockEnd, QStringLiteral("\n"));
    out.replace(tag, QString());
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    out.replace(breaks, QStringLiteral("\n\n"));
    return ecma::trim(out);
}

QList<LinkRun> linkRuns(const QString& text)
{
    static const QRegularExpression anchor = ecma::regex(
        QStringLiteral("<a\\s[^>]*href\\s*=\\s*[\"']([^\"']+)[\"'][^>]*>(.*?)</a>"), ecma::IgnoreCase | ecma::DotAll);
    static const QRegularExpression token = ecma::regex(QStringLiteral("\u0001(\\d+)\u0002"));

    QList<LinkRun> anchors;
    QString marked;
    qsizetype at = 0;
    auto it = anchor.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        marked += text.mid(at, m.capturedStart(0) - at);
        const QString href = m.captured(1);
        QString inner = plainDescription(m.captured(2));
        // An anchor around nothing but tags has no text left, so its address is shown instead.
        if (inner.isEmpty())
            inner = href;
        marked += kTokenStart + QString::number(anchors.size()) + kTokenEnd;
        anchors.append({inner, parseLink(plainDescription(href))});
        at = m.capturedEnd(0);
    }
    marked += text.mid(at);
    const QString plain = plainDescription(marked);

    QList<LinkRun> runs;
    at = 0;
    auto tokens = token.globalMatch(plain);
    while (tokens.hasNext()) {
        const QRegularExpressionMatch m = tokens.next();
        appendBareLinks(runs, plain.mid(at, m.capturedStart(0) - at));
        const int number = m.captured(1).toInt();
        if (number >= 0 && number < anchors.size())
            runs.append(anchors.at(number));
        at = m.capturedEnd(0);
    }
    appendBareLinks(runs, plain.mid(at));
    return runs;
}

EventLinkedText::EventLinkedText(QString text, double pixelSize, double lineHeight, QColor color, bool place,
                                 QWidget* parent)
    : QWidget(parent), m_place(place)
{
    m_runs = linkRuns(text);
    if (place) {
        bool anyLink = false;
        QString joined;
        for (const LinkRun& run : std::as_const(m_runs)) {
            anyLink = anyLink || run.link.has_value();
            joined += run.text;
        }
        if (!anyLink && !isMeetingWord(ecma::trim(text)))
            m_runs = {LinkRun{joined, mapsUri(joined)}};
    }

    const QColor accent = MailColors::lavender();
    QString html = QStringLiteral("<div style=\"line-height:%1%;\">").arg(qRound(lineHeight * 100));
    // Targets are numbered by links alone: for plain, link, plain, link the hrefs are 0 and 1. A
    // run whose address did not parse has no link and is shown as plain text.
    for (const LinkRun& run : std::as_const(m_runs)) {
        // Escaping comes before the line breaks are put in, as it would otherwise escape those
        // too.
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(u'\n', QStringLiteral("<br>"));
        if (!run.link) {
            html += escaped;
            continue;
        }
        // The href is the run's number: the real target never leaves our hands.
        html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline;\">%3</a>")
                    .arg(m_targets.size())
                    .arg(accent.name(), escaped);
        m_targets.append(*run.link);
    }
    html += QStringLiteral("</div>");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Off, so the label emits linkActivated with the number and openLinkAt picks the real target.
    m_label->setOpenExternalLinks(false);
    m_label->setContextMenuPolicy(Qt::DefaultContextMenu);
    QFont font = m_label->font();
    font.setPixelSize(qRound(pixelSize));
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    m_label->setPalette(palette);
    m_label->setText(html);
    layout->addWidget(m_label);

    connect(m_label, &QLabel::linkActivated, this, [this](const QString& link) { openLinkAt(link.toInt()); });
    connect(m_label, &QLabel::linkHovered, this, [this](const QString& link) {
        // The label reports an empty link when the pointer leaves one; that clears the tooltip.
        const std::optional<QUrl> target = link.isEmpty() ? std::nullopt : targetOf(link.toInt());
        m_label->setToolTip(target ? target->toString() : QString());
        if (target)
            QToolTip::showText(QCursor::pos(), target->toString(), m_label);
    });
}

// Serves the tooltip as well as the click, so a link that would not open shows no address either.
// An index outside m_targets gives none.
std::optional<QUrl> EventLinkedText::targetOf(int linkIndex) const
{
    if (linkIndex < 0 || linkIndex >= m_targets.size())
        return std::nullopt;
    const QUrl& url = m_targets.at(linkIndex);
    if (m_place) {
        const QString scheme = url.scheme().toLower();
        if (scheme != u"http" && scheme != u"https")
            return std::nullopt;
    } else if (!isOpenableLink(url)) {
        return std::nullopt;
    }
    return url;
}

void EventLinkedText::openLinkAt(int linkIndex)
{
    const std::optional<QUrl> target = targetOf(linkIndex);
    if (!target)
        return;
    if (m_place)
        fireAndForget(openPlaceLink(*target), QStringLiteral("Opening a place link failed"));
    else
        fireAndForget(openTextLink(*target), QStringLiteral("Opening a link failed"));
}
