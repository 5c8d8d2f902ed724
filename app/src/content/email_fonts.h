#pragma once

#include "platform/address_policy.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Clock;
class HttpTransport;
class Workers;

// Keeps the web fonts that mail asks for. The web view is handed a finished
// document and loads no fonts itself: the style sheets of the two known font
// services and the font files they (or the mail) name are downloaded, kept in
// memory as ready-made data URLs and in the folder "email_fonts" of the
// application data folder, and inlined into the HTML when a document is
// built. Everything runs on the UI thread; file work goes to the workers.
class EmailFonts
{
public:
    static constexpr qint64 diskBudget = 41943040;        // bytes in the folder before trimming
    static constexpr qint64 diskTrimTarget = 31457280;    // bytes left after trimming
    static constexpr qint64 memoryBudget = 25165824;      // characters of remembered text
    static constexpr qint64 fontLimit = 1048576;          // bytes of one font file
    static constexpr qint64 styleSheetLimit = 262144;     // bytes of one style sheet
    static constexpr qint64 embedBudget = 3145728;        // characters of data URLs in one mail
    static constexpr int fontsPerMail = 12;
    static constexpr int downloadSlots = 4;
    static constexpr int prefetchedLimit = 4000;
    static constexpr qint64 failureBlockSecs = 3600;

    // `http` null: the platform's transport, made on the first download.
    // `clock` and `workers` null: the system clock and the shared workers.
    // `applicationSupport` holds the application data folder.
    EmailFonts(QString applicationSupport, std::shared_ptr<HttpTransport> http = nullptr, Clock* clock = nullptr,
               Workers* workers = nullptr, AddressPolicy policy = isPublicAddress, HostResolver resolver = resolveHost);
    ~EmailFonts();
    EmailFonts(const EmailFonts&) = delete;
    EmailFonts& operator=(const EmailFonts&) = delete;

    // Begins making the cache folder; later calls do nothing.
    void start();
    bool isStarted() const;
    // The cache folder once made; none while it is being made or when that failed.
    QCoro::Task<std::optional<QString>> folder() const;

    // The HTML with the known services' style sheets and the cached fonts
    // inlined; unknown ones removed. Only the text of style elements and the
    // links to those sheets change; the rest keeps its bytes when the HTML
    // reads back to itself, as sanitised HTML does. Reads memory only; never
    // fails.
    QString embed(const QString& html);
    // Brings the fonts the HTML needs from disk into memory (no downloads).
    QCoro::Task<> load(QString html);
    // Downloads what the HTML needs, once per distinct HTML text.
    QCoro::Task<> prefetch(QString html);

    // Only the style sheet's font faces for the Latin range, one a line.
    static QString latinFontFaces(const QString& css);
    // The key of a URL text: its normalised form when it is an http(s) URL.
    static std::optional<QString> webUrl(const QString& text);
    // The normalised URL when it is a known font service's style sheet.
    static std::optional<QString> serviceUrl(const QString& text);
    // "data:<type>;base64,..." for font bytes; none when they are no font.
    static std::optional<QString> fontDataUrl(const QByteArray& bytes);
    // The file name for a key: the lowercase hex SHA-1 of its UTF-8 bytes.
    static QString fileNameFor(const QString& key);
    // Known style sheets of a mail (links, then imports) and the best
    // sources of the font faces of a text, in order.
    static QStringList serviceUrls(const QString& html);
    static QStringList faceSources(const QString& text);

    // What the cache holds now (for tests and diagnostics).
    bool isRemembered(const QString& key) const;
    qint64 rememberedCharacters() const;
    std::optional<qint64> folderBytes() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// The process-wide cache: the one installed, else one made on first use.
EmailFonts& emailFonts();
// Installs `fonts` (the caller keeps it alive; null goes back to the default).
void setEmailFonts(EmailFonts* fonts);
EmailFonts* installedEmailFonts();
