#pragma once

#include "models/compose_draft.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <optional>

class Clock;

enum class InlineStyle { bold, italic, underline };
enum class ListKind { bullets, numbers };

// How one character of a rich body is drawn and sent.
struct CharFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<QString> link;
    std::optional<QString> imageId;

    bool isPlain() const { return !bold && !italic && !underline && !link && !imageId; }
    bool has(InlineStyle style) const;
    // The three flags only.
    CharFormat typed() const { return {bold, italic, underline, std::nullopt, std::nullopt}; }
    CharFormat withStyle(InlineStyle style, bool value) const;
    CharFormat withLink(std::optional<QString> address) const;
    static CharFormat image(const QString& id) { return {false, false, false, std::nullopt, id}; }

    friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

size_t qHash(const CharFormat& format, size_t seed = 0);

// What the body field shows and edits: text, selection (base and extent;
// negative when the field has none) and the input method's composing range.
struct RichBodyValue
{
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool hasSelection() const { return selectionBase >= 0 && selectionExtent >= 0; }
    int selectionStart() const { return std::min(selectionBase, selectionExtent); }
    int selectionEnd() const { return std::max(selectionBase, selectionExtent); }
    bool isCollapsed() const { return selectionBase == selectionExtent; }

    static RichBodyValue caret(QString text, int offset) { return {std::move(text), offset, offset}; }

    friend bool operator==(const RichBodyValue&, const RichBodyValue&) = default;
};

// One stretch of equally formatted characters.
struct RichBodyRun
{
    int start = 0;
    int end = 0;
    CharFormat format;
};

// The model of a composer's body: plain text with one format per UTF-16 code
// unit, list items as line prefixes ("• ", "12. ") and each inline image as
// one U+FFFC whose format names a registered image. The body field edits the
// value; every operation here keeps the formats in step with the text.
class RichBodyController : public QObject
{
    Q_OBJECT

public:
    // `clock` stamps image ids (the system clock when null).
    explicit RichBodyController(Clock* clock = nullptr, QObject* parent = nullptr);

    const RichBodyValue& value() const { return m_value; }
    // Takes in an edit: continues or ends a list on Enter and moves the
    // formats with the changed text. Also the path of the field's typing,
    // pasting and undo.
    void setValue(RichBodyValue value);
    const QString& text() const { return m_value.text; }
    // Replaces the whole text; the field then has no selection.
    void setText(const QString& text);

    const QList<CharFormat>& formats() const { return m_formats; }

    void toggle(InlineStyle style);
    bool isActive(InlineStyle style) const;
    // Links the selection (none removes its link) or, at a caret, inserts the
    // address itself as linked text.
    void setLink(const std::optional<QString>& address);
    bool isLinked() const;
    void toggleList(ListKind kind);
    std::optional<ListKind> currentList() const;
    // Registers the image and puts it on a line of its own at the selection.
    void insertImage(const ComposeAttachment& attachment);

    // Maximal stretches of equal formats in [start, end) (the whole text by default).
    QList<RichBodyRun> runs(int start = 0, int end = -1) const;
    // The drawing size of a registered image in logical pixels; none when unknown.
    std::optional<QSizeF> shownSizeOf(const QString& imageId) const;
    QByteArray imageBytesOf(const QString& imageId) const;

    // What leaves the editor.
    bool hasFormatting() const;
    QList<ComposeAttachment> inlineImages() const;
    QString plainText() const;
    std::optional<QString> toHtml() const;
    // Puts each attachment back where its placeholder stands; returns those without one.
    QList<ComposeAttachment> restoreImages(const QList<ComposeAttachment>& attachments);

    // The pixel size of a PNG from its header; none for anything else.
    static std::optional<QSizeF> pixelSize(const QByteArray& bytes);
    // The size an image of these bytes is drawn at: at most 400 x 320, never enlarged.
    static QSizeF shownSize(const QByteArray& bytes);

signals:
    void changed();

private:
    RichBodyValue continueList(const QString& old, RichBodyValue value) const;
    void sync(const QString& old, const QString& now);
    CharFormat formatAt(int offset) const;
    CharFormat typingFormat() const;
    QString registerImage(const ComposeAttachment& attachment);
    void storeValue(RichBodyValue value);

    Clock* m_clock;
    RichBodyValue m_value;
    QList<CharFormat> m_formats;
    QString m_lastText;
    std::optional<CharFormat> m_typingFormat;
    QHash<QString, ComposeAttachment> m_images;
    QHash<QString, QByteArray> m_imageBytes;
    QHash<QString, QSizeF> m_imageSizes;
    int m_imageCounter = 0;
};

// The starting text of a reply that continues a saved draft: the draft's HTML
// as plain text with "[image: cid:…]" where its inline images stood, or the
// plain body when the HTML has no inline images or no text.
QString draftTextWithImages(const QString& fallback, const std::optional<QString>& html);

// The list prefix at the start of `line` ("• " or digits and ". "); its length, 0 when none.
int listPrefixLength(QStringView line);
