// The unsubscribe reader. Input: header lines "Name: value" (names compared
// without case, folded lines joined), then, after an empty line, the message's HTML body.
// Authentication-Results and DKIM-Signature lines are handed in as lists in
// their order, every header also as the map (the last of a name wins).
#include "fuzz_support.h"

#include "content/parse_unsubscribe_info.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <optional>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::text(data, size);
    QStringList authenticationResults;
    QStringList dkimSignatures;
    QHash<QString, QString> headers;
    std::optional<QString> html;

    const qsizetype split = text.indexOf(QStringLiteral("\n\n"));
    const QString head = split < 0 ? text : text.left(split);
    if (split >= 0)
        html = text.mid(split + 2);
    QStringList lines;
    for (const QString& line : head.split(u'\n')) {
        // A line starting with white space continues the header before it.
        if ((line.startsWith(u' ') || line.startsWith(u'\t')) && !lines.isEmpty())
            lines.last() += line;
        else
            lines.append(line);
    }
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0)
            continue;
        const QString name = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == u"authentication-results")
            authenticationResults.append(value);
        else if (name == u"dkim-signature")
            dkimSignatures.append(value);
        headers.insert(name, value);
    }

    if (const auto info = parseUnsubscribeInfo(authenticationResults, dkimSignatures, headers, html)) {
        // The web links are kept as text and opened or posted to later: read
        // back, they must still pass the reader's own safety check.
        for (const auto& link : {info->webUrl, info->oneClickUrl}) {
            if (link && !isSafeWebUnsubscribe(QUrl(*link))) {
                qFatal("check failed: unsafe unsubscribe link offered: %s", qPrintable(*link));
            }
        }
    }
    (void)isSafeWebUnsubscribe(QUrl(text.left(2000)));
    return 0;
}
