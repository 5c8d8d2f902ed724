/*
 * Keeps a rich text body as plain text plus a parallel list with one CharFormat per UTF-16 unit.
 * Edits arrive through setValue, which may continue a list and then lets sync compare old and new
 * text to carry the formats along; m_lastText is the text the formats currently describe. A style
 * toggled at a caret waits in m_typingFormat for the next edit. toggleList bypasses setValue and
 * so has to update text, formats and m_lastText together. An image is a placeholder character
 * whose format holds the id used in the image maps.
 */
#include "rich_body_controller.h"

#include "platform/clock.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

constexpr QChar kImageChar(0xFFFC);
const QString kBulletPrefix = QStringLiteral("\u2022 ");

// Finds the start of the line around an offset. The search begins one before the offset, so a
// newline at the offset itself does not count: in "ab\ncd" offset 2 gives 0 and offset 4 gives 3.
// Offset 0 returns early because lastIndexOf takes -1 as the last character.
int lineStart(const QString& text, int offset)
{
    if (offset <= 0)
        return 0;
    return int(text.lastIndexOf(u'\n', std::min(offset, int(text.size())) - 1)) + 1;
}

}  // namespace

bool CharFormat::has(InlineStyle style) const
{
    switch (style) {
    case InlineStyle::bold:
        return bold;
    case InlineStyle::italic:
        return italic;
    case InlineStyle::underline:
        return underline;
    }
    return false;
}

CharFormat CharFormat::withStyle(InlineStyle style, bool value) const
{
    CharFormat copy = *this;
    switch (style) {
    case InlineStyle::bold:
        copy.bold = value;
        break;
    case InlineStyle::italic:
        copy.italic = value;
        break;
    case InlineStyle::underline:
        copy.underline = value;
        break;
    }
    return copy;
}

CharFormat CharFormat::withLink(std::optional<QString> address) const
{
    CharFormat copy = *this;
    copy.link = std::move(address);
    return copy;
}

size_t qHash(const CharFormat& format, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, format.bold);
    seed = combine(seed, format.italic);
    seed = combine(seed, format.underline);
    // Presence is hashed apart from the content, so a missing link and an empty one feed different
    // values.
    seed = combine(seed, format.link.has_value());
    seed = combine(seed, format.link.value_or(QString()));
    seed = combine(seed, format.imageId.has_value());
    seed = combine(seed, format.imageId.value_or(QString()));
    return seed;
}

// Returns the length of a bullet or number prefix, or 0 for none. "12. x" gives 4, while "12.x"
// gives 0 because the space is part of the prefix.
int listPrefixLength(QStringView line)
{
    if (line.startsWith(kBulletPrefix))
        return 2;
    int digits = 0;
    while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
        ++digits;
    if (digits > 0 && line.mid(digits).startsWith(u". "))
        return digits + 2;
    return 0;
}

RichBodyController::RichBodyController(Clock* clock, QObject* parent)
    : QObject(parent), m_clock(clock ? clock : &Clock::system())
{
}

// With unchanged text just the selection can differ, and moving it drops a pending typing format.
// With new text the order matters: continueList may alter the text, and sync must see that final
// text or the formats would no longer line up with it.
void RichBodyController::setValue(RichBodyValue value)
{
    const QString old = m_lastText;
    if (value.text == old) {
        if (value.selectionBase != m_value.selectionBase || value.selectionExtent != m_value.selectionExtent)
            m_typingFormat.reset();
    } else {
        value = continueList(old, std::move(value));
        sync(old, value.text);
        // The pending format has gone to whatever sync inserted; the next typed character takes
        // its style from that neighbour.
        m_typingFormat.reset();
    }
    m_lastText = value.text;
    storeValue(std::move(value));
}

void RichBodyController::setText(const QString& text)
{
    setValue(RichBodyValue{text});
}

void RichBodyController::storeValue(RichBodyValue value)
{
    // An identical value sends no signal, so a listener that hands the same value back does not
    // start a loop.
    if (value == m_value)
        return;
    m_value = std::move(value);
    emit changed();
}

// Recognises one typed newline behind a list item and adds the next prefix. Enter after "3. milk"
// gives "3. milk\n4. " with the caret at 11; later items keep their numbers. Other edits come back
// unchanged.
RichBodyValue RichBodyController::continueList(const QString& old, RichBodyValue value) const
{
    const QString& now = value.text;
    if (now.size() != old.size() + 1 || !value.hasSelection() || !value.isCollapsed())
        return value;
    const int b = value.selectionBase;
    if (b <= 0 || b > now.size() || now[b - 1] != u'\n')
        return value;
    // The text on both sides of the newline must match the old text, otherwise this was a
    // replacement that happened to add one character.
    if (QStringView(now).left(b - 1) != QStringView(old).left(b - 1)
        || QStringView(now).mid(b) != QStringView(old).mid(b - 1))
        return value;
    const int s = lineStart(old, b - 1);
    const QStringView part = QStringView(old).mid(s, b - 1 - s);
    const int prefixLength = listPrefixLength(part);
    if (prefixLength == 0)
        return value;
    if (part.size() == prefixLength) {
        // Enter on an empty item ends the list.
        QString ended = old;
        ended.remove(s, prefixLength);
        return RichBodyValue::caret(ended, s);
    }
    QString digits = part.left(prefixLength).toString();
    digits.remove(QStringLiteral(". "));
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // A bullet does not parse as a number and so leads to another bullet. So does a number too
    // large for qint64 or equal to its maximum, where n + 1 would overflow.
    const QString prefix = ok && n < std::numeric_limits<qint64>::max() ? QString::number(n + 1) + QStringLiteral(". ")
                                                                       : kBulletPrefix;
    QString next = now;
    next.insert(b, prefix);
    return RichBodyValue::caret(next, b + int(prefix.size()));
}

// Treats the edit as one replaced stretch between a common start of p characters and a common end
// of q. From "abcd" to "abXd" p is 2 and q is 1, so one format is removed at 2 and one inserted.
// Bounding q by shorter - p keeps the two parts from overlapping when characters repeat, as in
// "aa" to "aaa".
void RichBodyController::sync(const QString& old, const QString& now)
{
    const int oldLength = int(old.size());
    const int newLength = int(now.size());
    const int shorter = std::min(oldLength, newLength);
    int p = 0;
    while (p < shorter && old[p] == now[p])
        ++p;
    int q = 0;
    while (q < shorter - p && old[oldLength - 1 - q] == now[newLength - 1 - q])
        ++q;

    // Has to be worked out before the list changes, since it reads the old neighbours.
    CharFormat f = m_typingFormat ? *m_typingFormat : formatAt(p).typed();
    if (!m_typingFormat && p > 0 && p < m_formats.size()) {
        // Typing inside a link extends it; at either end it does not.
        const std::optional<QString>& before = m_formats[p - 1].link;
        if (before) {
            // Index of the first old character behind the replaced stretch, kept inside the list
            // when the edit reached the end.
            const int after = std::min(oldLength - q, int(m_formats.size()) - 1);
            if (m_formats[after].link == before)
                f = f.withLink(before);
        }
    }
    // If the list is out of step with the old text, plain formats replace it, so the remove and
    // insert below stay in range.
    if (m_formats.size() != oldLength)
        m_formats = QList<CharFormat>(oldLength, CharFormat{});
    m_formats.remove(p, oldLength - q - p);
    m_formats.insert(p, newLength - p - q, f);
}

// Gives the format of the character before the offset: offset 3 reads index 2. Offset 0 has none
// before it and reads the first character.
CharFormat RichBodyController::formatAt(int offset) const
{
    if (m_formats.isEmpty())
        return {};
    const int index = std::clamp(offset - 1, 0, int(m_formats.size()) - 1);
    return m_formats[index];
}

CharFormat RichBodyController::typingFormat() const
{
    return (m_typingFormat ? *m_typingFormat : formatAt(m_value.selectionStart())).typed();
}

bool RichBodyController::isActive(InlineStyle style) const
{
    if (!m_value.hasSelection())
        return false;
    if (m_value.isCollapsed())
        return typingFormat().has(style);
    const int end = std::min(m_value.selectionEnd(), int(m_value.text.size()));
    // A range counts as styled when no character in it lacks the style, so toggling a mixed range
    // turns the style on throughout.
    for (int i = m_value.selectionStart(); i < end; ++i) {
        if (i >= m_formats.size() || !m_formats[i].has(style))
            return false;
    }
    return true;
}

void RichBodyController::toggle(InlineStyle style)
{
    if (!m_value.hasSelection())
        return;
    const bool on = !isActive(style);
    if (m_value.isCollapsed()) {
        m_typingFormat = (m_typingFormat ? *m_typingFormat : typingFormat()).withStyle(style, on);
    } else {
        const int end = std::min(m_value.selectionEnd(), int(m_formats.size()));
        for (int i = m_value.selectionStart(); i < end; ++i)
            m_formats[i] = m_formats[i].withStyle(style, on);
    }
    // Formats are not part of m_value, so storeValue would see no difference; the signal has to be
    // sent here.
    emit changed();
}

bool RichBodyController::isLinked() const
{
    if (!m_value.hasSelection() || m_formats.isEmpty())
        return false;
    // Looks at the character after the caret, unlike formatAt. At the end of the text it falls
    // back to the last one, so a caret behind a closing link still counts as linked.
    const int index = std::clamp(m_value.selectionStart(), 0, int(m_formats.size()) - 1);
    return m_formats[index].link.has_value();
}

// A range gets the address, or loses its links on nullopt, with the text untouched. At a caret the
// address itself is inserted as linked text, and an empty or missing one does nothing.
void RichBodyController::setLink(const std::optional<QString>& address)
{
    if (!m_value.hasSelection())
        return;
    const int start = m_value.selectionStart();
    if (!m_value.isCollapsed()) {
        const int end = std::min(m_value.selectionEnd(), int(m_formats.size()));
        for (int i = start; i < end; ++i)
            m_formats[i] = m_formats[i].withLink(address);
        emit changed();
        return;
    }
    if (!address || address->isEmpty())
        return;
    // Taken before setValue, which resets the pending typing format.
    const CharFormat flags = typingFormat();
    QString text = m_value.text;
    const int at = std::min(start, int(text.size()));
    text.insert(at, *address);
    setValue(RichBodyValue::caret(text, at + int(address->size())));
    // sync gave the new characters an ordinary typing format, so the link is laid over them
    // afterwards, followed by a second signal.
    const int end = std::min(at + int(address->size()), int(m_formats.size()));
    for (int i = at; i < end; ++i)
        m_formats[i] = flags.withLink(*address);
    emit changed();
}

std::optional<ListKind> RichBodyController::currentList() const
{
    const QString& text = m_value.text;
    const int at = m_value.hasSelection() ? m_value.selectionStart() : int(text.size());
    // The view runs on past the line's end, which does no harm because a prefix cannot contain a
    // newline.
    const QStringView line = QStringView(text).mid(lineStart(text, at));
    if (line.startsWith(kBulletPrefix))
        return ListKind::bullets;
    if (listPrefixLength(line) > 0)
        return ListKind::numbers;
    return std::nullopt;
}

// Works on whole lines touched by the selection, or on the last line without one. If all of them
// already have this kind of prefix it is removed; otherwise each line's old prefix gives way to
// the new one, with numbers counting from 1 at the first line of the block.
void RichBodyController::toggleList(ListKind kind)
{
    QString text = m_value.text;
    const int length = int(text.size());
    const int start = m_value.hasSelection() ? std::min(m_value.selectionStart(), length) : length;
    const int end = m_value.hasSelection() ? std::min(m_value.selectionEnd(), length) : length;
    const int blockStart = lineStart(text, start);
    int blockEnd = int(text.indexOf(u'\n', end));
    if (blockEnd < 0)
        blockEnd = length;
    const QStringList lines = text.mid(blockStart, blockEnd - blockStart).split(u'\n');

    bool already = true;
    for (const QString& line : lines) {
        const int n = listPrefixLength(line);
        if (n == 0 || (line.startsWith(kBulletPrefix) != (kind == ListKind::bullets))) {
            already = false;
            break;
        }
    }
    QList<int> offsets;
    int offset = blockStart;
    for (const QString& line : lines) {
        offsets << offset;
        offset += int(line.size()) + 1;
    }
    QList<CharFormat> formats = m_formats;
    if (formats.size() != length)
        formats = QList<CharFormat>(length, CharFormat{});
    int delta = 0;
    // Goes from the last line up so that the offsets of earlier lines stay valid. Numbering "a\nb"
    // inserts at 2 and then at 0, giving "1. a\n2. b"; delta is 6 and the caret moves from 3 to 9.
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        const QString prefix = already                   ? QString()
                               : kind == ListKind::bullets ? kBulletPrefix
                                                           : QString::number(i + 1) + QStringLiteral(". ");
        const int old = listPrefixLength(lines[i]);
        text.replace(offsets[i], old, prefix);
        formats.remove(offsets[i], old);
        formats.insert(offsets[i], prefix.size(), CharFormat{});
        delta += int(prefix.size()) - old;
    }
    m_formats = std::move(formats);
    // Setting m_lastText along with the formats keeps a later setValue with this text from running
    // sync over them again.
    m_lastText = text;
    const int caret = std::min(blockEnd + delta, int(text.size()));
    m_value = RichBodyValue::caret(text, caret);
    emit changed();
}

QString RichBodyController::registerImage(const ComposeAttachment& attachment)
{
    // The counter keeps ids apart when two images are registered at the same clock reading.
    const QString id = QStringLiteral("mirl-mail-image-%1-%2")
                           .arg(m_clock->now().microsSinceEpoch())
                           .arg(m_imageCounter);
    ++m_imageCounter;
    m_images.insert(id, ComposeAttachment{attachment.filename, attachment.mimeType, attachment.bytes, id});
    m_imageBytes.insert(id, attachment.bytes);
    m_imageSizes.insert(id, shownSize(attachment.bytes));
    return id;
}

// Reads the size from a PNG header: an 8-byte signature, 8 bytes of chunk length and type, then
// width and height as big-endian numbers at 16 and 20, hence the minimum of 24 bytes. Other data
// or a zero side gives nullopt.
std::optional<QSizeF> RichBodyController::pixelSize(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 24 || !bytes.startsWith(signature))
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 width = qFromBigEndian<quint32>(data + 16);
    const quint32 height = qFromBigEndian<quint32>(data + 20);
    if (width == 0 || height == 0)
        return std::nullopt;
    return QSizeF(width, height);
}

QSizeF RichBodyController::shownSize(const QByteArray& bytes)
{
    const QSizeF size = pixelSize(bytes).value_or(QSizeF(400, 320));
    // Shrinks to fit 400 by 320 in proportion and does not enlarge: 800 by 320 gets a factor of
    // 0.5 and becomes 400 by 160.
    const double scale = std::min({1.0, 400.0 / size.width(), 320.0 / size.height()});
    return size * scale;
}

std::optional<QSizeF> RichBodyController::shownSizeOf(const QString& imageId) const
{
    const auto it = m_imageSizes.constFind(imageId);
    if (it == m_imageSizes.cend())
        return std::nullopt;
    return *it;
}

QByteArray RichBodyController::imageBytesOf(const QString& imageId) const
{
    return m_imageBytes.value(imageId);
}

// Replaces the selection with an image on a line of its own, adding newlines just where they are
// missing. At caret 1 in "ab" three characters go in, the image sits at index 2 and the caret
// lands at 4.
void RichBodyController::insertImage(const ComposeAttachment& attachment)
{
    const QString id = registerImage(attachment);
    // Refers into m_value, so whatever is read from it must be read before setValue below.
    const QString& text = m_value.text;
    const int length = int(text.size());
    const int start = m_value.hasSelection() ? std::min(m_value.selectionStart(), length) : length;
    const int end = m_value.hasSelection() ? std::min(m_value.selectionEnd(), length) : length;
    const bool leading = start != 0 && text[start - 1] != u'\n';
    const bool trailing = end != length && text[end] != u'\n';
    QString inserted = QString(kImageChar);
    if (leading)
        inserted.prepend(u'\n');
    if (trailing)
        inserted.append(u'\n');
    const QString next = text.left(start) + inserted + text.mid(end);
    setValue(RichBodyValue::caret(next, start + int(inserted.size())));
    const int at = start + (leading ? 1 : 0);
    // The placeholder is the same for all images; the id in its format is what ties it to this
    // one.
    if (at < m_formats.size())
        m_formats[at] = CharFormat::image(id);
    emit changed();
}

// Groups neighbours with equal formats into half-open runs. In "abcd" with a bold "bc" the runs
// are 0 to 1, 1 to 3 and 3 to 4. A negative end means the whole text.
QList<RichBodyRun> RichBodyController::runs(int start, int end) const
{
    QList<RichBodyRun> out;
    if (end < 0)
        end = int(m_value.text.size());
    end = std::min(end, int(m_formats.size()));
    int i = std::max(start, 0);
    while (i < end) {
        int j = i + 1;
        while (j < end && m_formats[j] == m_formats[i])
            ++j;
        out.append({i, j, m_formats[i]});
        i = j;
    }
    return out;
}
