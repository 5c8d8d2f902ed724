/*
 * Finds a sender's logo in three steps: a TXT query over HTTPS, a download of the document the
 * record names, and a check of that document whose SVG is compiled into picture data. runLookUp()
 * awaits the first two in turn and hands the last to a worker. An empty result is a final answer
 * and an exception is an unfinished lookup, so a new failure path has to choose between them with
 * care. The environment is copied into each task but holds raw pointers, so the transport, clock
 * and workers must outlive the task.
 */
#include "brand_logo_lookup.h"

#include "bimi_record.h"
#include "mark_certificate.h"
#include "sender_authentication.h"

#include "platform/guarded_fetch.h"
#include "platform/safe_image_decoder.h"
#include "platform/workers.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPicture>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace {

// The pool used when the environment names none, created on first use and kept until the process
// ends.
Workers& backgroundWorkers()
{
    static Workers workers;
    return workers;
}

// The parameters are taken by value so that the coroutine frame owns them while it is suspended; a
// reference could dangle after the first co_await.
QCoro::Task<QStringList> fetchTxt(BrandLogoLookupEnvironment env, QString name)
{
    QUrl url = env.resolver;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("name"), name);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("TXT"));
    url.setQuery(query);
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.setHeader("Accept", "application/dns-json");
    request.timeout = BrandLogoLookup::txtTimeout;
    auto send = env.http->send(request);
    const HttpResponse response = co_await std::move(send);
    if (response.status != 200)
        throw BrandLogoLookupException(QStringLiteral("DNS"));
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject())
        throw BrandLogoLookupException(QStringLiteral("DNS"));
    const QJsonObject answer = document.object();
    const QJsonValue status = answer.value(QStringLiteral("Status"));
    // Status 0 is success in DNS, and it may still come with no TXT entries, which gives an empty
    // list.
    if (status.isDouble() && status.toDouble() == 0)
        co_return txtRecordStrings(answer);
    // Status 3 means that the name does not exist, which is a definite answer and so an empty
    // list. Other codes, such as 2 for a server failure, say nothing about the record and end in
    // the exception below.
    if (status.isDouble() && status.toDouble() == 3)
        co_return QStringList{};
    throw BrandLogoLookupException(QStringLiteral("DNS"));
}

QCoro::Task<std::optional<QString>> fetchEvidence(BrandLogoLookupEnvironment env, QUrl url)
{
    const GuardedFetch fetcher(*env.http, *env.clock, env.addressPolicy, env.hostResolver);
    GuardedFetchOptions options;
    options.responseTimeout = BrandLogoLookup::evidenceTimeout;
    options.deadline = BrandLogoLookup::evidenceDeadline;
    options.maxBytes = BrandLogoLookup::evidenceLimit;
    auto fetch = fetcher.fetch(url, options);
    const GuardedFetchResult result = co_await std::move(fetch);
    using Status = GuardedFetchResult::Status;
    // A refused URL or address is a final answer and gives none. The remaining failures throw,
    // since another attempt may end differently.
    switch (result.status) {
    case Status::Ok:
        if (result.response.status != 200)
            throw BrandLogoLookupException(QStringLiteral("refused"));
        // Latin-1 maps each byte to one character, so the conversion cannot fail on unexpected
        // bytes.
        co_return QString::fromLatin1(result.response.body);
    case Status::RefusedUrl:
    case Status::RefusedAddress:
        co_return std::nullopt;
    case Status::HttpError:
        throw BrandLogoLookupException(QStringLiteral("refused"));
    case Status::TooLarge:
        throw BrandLogoLookupException(QStringLiteral("too big"));
    case Status::TimedOut:
        throw BrandLogoLookupException(QStringLiteral("Request timed out."));
    case Status::NotResolved:
    case Status::Failed:
    case Status::TooManyRedirects:
        break;
    }
    throw BrandLogoLookupException(QStringLiteral("Could not fetch the mark certificate."));
}

QCoro::Task<std::optional<BrandLogoLookupResult>> runLookUp(BrandLogoLookupEnvironment env, QString domain)
{
    // The candidate names are asked in order, and the first with a parsable record decides the
    // outcome. Texts that are not such records are ignored, so a name holding only those moves the
    // search on.
    for (const QString& name : bimiDomains(domain)) {
        auto texts = fetchTxt(env, QStringLiteral("default._bimi.") + name);
        const QStringList answer = co_await std::move(texts);
        QList<BimiRecord> records;
        for (const QString& text : answer) {
            if (auto record = parseBimiRecord(text))
                records.append(*record);
        }
        if (records.isEmpty())
            continue;
        // Several records under one name are ambiguous, so the search ends here and does not move
        // to the next name.
        if (records.size() > 1)
            co_return std::nullopt;
        const BimiRecord& record = records.first();
        // A location is required even though only the authority document is fetched; the SVG comes
        // out of that document.
        if (record.personal || !record.location || !record.authority)
            co_return std::nullopt;
        auto download = fetchEvidence(env, QUrl(*record.authority));
        const std::optional<QString> pem = co_await std::move(download);
        if (!pem)
            co_return std::nullopt;
        // When the record was found under another name than the sender's domain, both names go to
        // the certificate check.
        QStringList domains{domain};
        if (name != domain)
            domains.append(name);
        // The clock's microseconds become milliseconds, the unit that inspect() turns back into a
        // UTC time.
        const qint64 now = env.clock->nowUtc().microsSinceEpoch() / 1000;
        const QStringList roots = env.trustedRoots;
        const QString document = *pem;
        Workers& workers = env.workers ? *env.workers : backgroundWorkers();
        // Only plain values cross to the worker.
        auto job = [domains, now, document, roots] { return BrandLogoLookup::inspect(domains, now, document, roots); };
        auto work = workers.run(std::move(job));
        std::optional<BrandLogoLookupResult> result = co_await std::move(work);
        co_return result;
    }
    co_return std::nullopt;
}

bool isExternalUrlReference(const QString& text)
{
    // The lookahead accepts a reference to a fragment and nothing else: "url(#a)" does not match,
    // "url(x.png)" does.
    static const QRegularExpression external(QStringLiteral("url\\s*\\(\\s*['\"]?\\s*(?!#)"),
                                             QRegularExpression::CaseInsensitiveOption);
    return external.match(text).hasMatch();
}

}  // namespace

BrandLogoLookup::BrandLogoLookup(BrandLogoLookupEnvironment environment) : m_env(std::move(environment)) {}

QCoro::Task<std::optional<BrandLogoLookupResult>> BrandLogoLookup::lookUp(QString domain) const
{
    // The free coroutine receives its own copy of the environment, so the task does not need this
    // object once the call has returned. The two methods below work the same way.
    return runLookUp(m_env, std::move(domain));
}

QCoro::Task<QStringList> BrandLogoLookup::txt(QString name) const
{
    return fetchTxt(m_env, std::move(name));
}

QCoro::Task<std::optional<QString>> BrandLogoLookup::download(QUrl url) const
{
    return fetchEvidence(m_env, std::move(url));
}

std::optional<BrandLogoLookupResult> BrandLogoLookup::inspect(QStringList domains, qint64 nowMsecs, QString pem,
                                                              QStringList roots)
{
    // Anything thrown while checking or drawing counts as "no logo", which the caller treats as a
    // finished lookup and not as one to repeat after a failure.
    try {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMsecs, Qt::UTC);
        const auto mark = readMarkCertificate(pem, domains, now, roots);
        if (!mark)
            return std::nullopt;
        const auto vector = compileLogoSvg(mark->svg);
        if (!vector)
            return std::nullopt;
        return BrandLogoLookupResult{*vector, mark->verified};
    } catch (...) {
        return std::nullopt;
    }
}

bool isSelfContainedSvg(const QByteArray& svg)
{
    static const QStringList refused{
        QStringLiteral("script"),  QStringLiteral("foreignobject"), QStringLiteral("image"),
        QStringLiteral("feimage"), QStringLiteral("iframe"),        QStringLiteral("embed"),
        QStringLiteral("object"),  QStringLiteral("audio"),         QStringLiteral("video"),
        QStringLiteral("handler"), QStringLiteral("listener"),
    };
    QXmlStreamReader reader(svg);
    QString openElement;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            return false;
        case QXmlStreamReader::StartElement: {
            openElement = reader.name().toString().toLower();
            if (refused.contains(openElement))
                return false;
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                // QXmlStreamReader gives the local name without its prefix, so "xlink:href" and
                // "href" meet the same test below.
                const QString name = attribute.name().toString().toLower();
                const QString value = attribute.value().toString();
                // The prefix covers event attributes such as onload and onclick without a list of
                // them, at the price of refusing any other attribute that starts with "on".
                if (name.startsWith(QStringLiteral("on")))
                    return false;
                if (name == QStringLiteral("href") && !value.trimmed().startsWith(u'#'))
                    return false;
                if (isExternalUrlReference(value) || value.contains(QStringLiteral("@import"), Qt::CaseInsensitive))
                    return false;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (openElement == QStringLiteral("style")
                && (isExternalUrlReference(reader.text().toString())
                    || reader.text().contains(QStringLiteral("@import"), Qt::CaseInsensitive)))
                return false;
            break;
        default:
            break;
        }
    }
    // A parse error also ends the loop, so truncated or malformed XML has to be turned down here.
    return !reader.hasError();
}

std::optional<QByteArray> compileLogoSvg(const QString& svg)
{
    const QByteArray bytes = svg.toUtf8();
    if (!isSelfContainedSvg(bytes))
        return std::nullopt;
    // A chain of <use> doubling at every step would hold the renderer for minutes.
    if (SafeImageDecoder::expandedSvgElements(bytes, ImageBudget{}.maxSvgElements) < 0)
        return std::nullopt;
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid())
        return std::nullopt;
    // The view box gives the proportions of the drawing; the default size stands in when the view
    // box is missing or empty.
    QSizeF size = renderer.viewBoxF().size();
    if (size.isEmpty())
        size = renderer.defaultSize();
    if (size.isEmpty())
        return std::nullopt;
    const QRectF bounds(QPointF(0, 0), size);
    QPicture picture;
    // The bounds are rounded outward to whole units, so 24.5 by 24 becomes 25 by 24.
    // decodePicture() later takes the logo's size from the picture's bounding rectangle.
    picture.setBoundingRect(bounds.toAlignedRect());
    QPainter painter(&picture);
    renderer.render(&painter, bounds);
    painter.end();
    picture.setBoundingRect(bounds.toAlignedRect());
    // The bytes are copied because picture.data() points into a local object.
    return QByteArray(picture.data(), int(picture.size()));
}
