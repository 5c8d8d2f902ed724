/*
 * Keeps a text edit widget and a RichBodyController showing the same text, formats and selection.
 * An edit in the document is noted by documentChanged, handed to the controller as a new value by
 * documentEdited and stored for undo by remember; the controller's changed signal leads back to
 * render, which brings the document in line with the controller. The m_rendering flag breaks that
 * circle: while it is set, the document's own signals are ignored. To redraw little, the field
 * remembers the text and formats it last drew plus one dirty range, and spliceShown has to bring
 * these up to date before new dirty positions are added, since those count in the new text.
 */
#include "rich_body_field.h"

#include "platform/async.h"
#include "platform/safe_image_decoder.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/thin_scroll_bar.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

namespace {

// Counted in undo steps, not characters; remember drops the oldest step beyond this.
constexpr int kUndoLimit = 200;
constexpr double kImageGap = 6;  // space above and below an inline image
constexpr double kImageRadius = 6;

// Swaps one character for one, so an offset in the result is also a cursor position in the
// document. The editor relies on this wherever it mixes the two.
QString fieldText(QString text)
{
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

// Common prefix and suffix lengths of two texts (the suffix not overlapping the prefix).
std::pair<int, int> commonEnds(QStringView a, QStringView b)
{
    const int shorter = int(std::min(a.size(), b.size()));
    int p = 0;
    while (p < shorter && a[p] == b[p])
        ++p;
    // Stopping at shorter - p keeps the two ends apart. For "aa" and "aaa" the prefix is 2 and the
    // suffix 0, so one character counts as inserted at 2; without the limit the suffix would also
    // be 2 and the replaced length negative.
    int q = 0;
    while (q < shorter - p && a[a.size() - 1 - q] == b[b.size() - 1 - q])
        ++q;
    return {p, q};
}

// The picture rounded in a box of `size`; an empty box of the same size for a null picture.
QImage roundedImage(const QImage& picture, QSizeF size, qreal dpr)
{
    // The gaps are part of the bitmap. A 400 x 300 picture at ratio 2 gives 800 x 624 pixels, the
    // same shape as the width and height that charFormatFor sets.
    const QSize pixels((size + QSizeF(0, 2 * kImageGap)).toSize() * dpr);
    QImage out(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // From here the painter works in logical pixels, so the box, gap and radius below need no
    // scaling.
    out.setDevicePixelRatio(dpr);
    if (picture.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(QPointF(0, kImageGap), size);
    QPainterPath clip;
    clip.addRoundedRect(box, kImageRadius, kImageRadius);
    p.setClipPath(clip);
    // Fit inside the box, keeping the picture's proportions.
    QSizeF fitted = QSizeF(picture.size()).scaled(size, Qt::KeepAspectRatio);
    const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    p.drawImage(target, picture);
    return out;
}

}  // namespace

RichBodyField::RichBodyField(RichBodyController* controller, QWidget* parent)
    : QTextEdit(parent), m_controller(controller)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    // Undo is ours: it goes through the controller like every other edit.
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    applyColors();
    // contentsChange tells where characters were added but comes before the edit is complete;
    // textChanged comes afterwards without a position. documentChanged therefore collects the
    // range and documentEdited uses it.
    connect(document(), &QTextDocument::contentsChange, this, &RichBodyField::documentChanged);
    connect(this, &QTextEdit::textChanged, this, &RichBodyField::documentEdited);
    connect(this, &QTextEdit::cursorPositionChanged, this, &RichBodyField::cursorMoved);
    connect(this, &QTextEdit::selectionChanged, this, &RichBodyField::cursorMoved);
    connect(controller, &RichBodyController::changed, this, &RichBodyField::render);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        applyColors();
        // Link colour is part of the drawn character format, but a CharFormat does not change with
        // the palette. Without this flag render would find nothing different and keep the old
        // colour.
        m_allDirty = true;
        render();
    });
    render();
}

void RichBodyField::applyColors()
{
    QPalette colours = palette();
    // A clear base and an unfilled viewport let whatever lies behind the field show through.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, MailColors::text());
    colours.setColor(QPalette::PlaceholderText, MailColors::textFaint());
    QColor highlight = MailColors::lavender();
    highlight.setAlphaF(0.35f);
    colours.setColor(QPalette::Highlight, highlight);
    colours.setColor(QPalette::HighlightedText, MailColors::text());
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    styleThinScrollBar(verticalScrollBar());
}

void RichBodyField::setLineHeight(double factor)
{
    m_lineHeight = factor;
    applyLineHeight();
}

void RichBodyField::applyLineHeight()
{
    // Zero means no height was set, and the toolkit's own spacing stays.
    if (m_lineHeight <= 0)
        return;
    // New lines copy the format of the line they are broken from.
    const bool rendering = m_rendering;
    m_rendering = true;
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // Proportional height is a percentage, so a factor of 1.5 becomes 150.
    format.setLineHeight(m_lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    m_rendering = rendering;
}

void RichBodyField::addBindings(const BodyKeyBindings& bindings)
{
    m_bindings.append(bindings);
}

QString RichBodyField::documentText() const
{
    return fieldText(document()->toRawText());
}

// Accepting a ShortcutOverride makes Qt deliver the key to this field as a normal key press
// instead of firing a window shortcut with the same keys. keyPressEvent then handles it.
bool RichBodyField::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (const BodyKeyBinding& binding : std::as_const(m_bindings)) {
            if (binding.matches(key)) {
                event->accept();
                return true;
            }
        }
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
            event->accept();
            return true;
        }
    }
    return QTextEdit::event(event);
}

void RichBodyField::keyPressEvent(QKeyEvent* event)
{
    for (const BodyKeyBinding& binding : std::as_const(m_bindings)) {
        if (binding.matches(event)) {
            binding.action();
            event->accept();
            return;
        }
    }
    if (event->matches(QKeySequence::Undo)) {
        undoEdit();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redoEdit();
        return;
    }
    // Enter on the number pad carries the keypad modifier, which would make the comparison with
    // plain Shift fail.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::ShiftModifier) {
        // One kind of line break only: Shift+Enter breaks the line as Enter does.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text());
        QTextEdit::keyPressEvent(&plain);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool RichBodyField::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasText();
}

void RichBodyField::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasText())
        return;
    // Inserting with an empty format keeps pasted text from taking on the look of a link or image
    // beside it. The insertion is reported like typing, so the controller decides the final
    // formats.
    QTextCursor cursor = textCursor();
    cursor.insertText(source->text(), QTextCharFormat());
    setTextCursor(cursor);
}

QMimeData* RichBodyField::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    // A selection's text separates lines with U+2029, which other programs would not read as a
    // line break.
    data->setText(fieldText(textCursor().selectedText()));
    return data;
}

// Holds one range, so two separate ones are joined with the gap between them: [2, 4) and [8, 9)
// become [2, 9). An empty stored range is replaced rather than joined, as its position means
// nothing.
void RichBodyField::markDirty(int start, int end)
{
    if (m_dirtyStart >= m_dirtyEnd) {
        m_dirtyStart = start;
        m_dirtyEnd = end;
    } else {
        m_dirtyStart = std::min(m_dirtyStart, start);
        m_dirtyEnd = std::max(m_dirtyEnd, end);
    }
}

// Moves the record of what is drawn over to a new text, so that m_shown keeps one format per
// character. From "abcd" to "abXd" the prefix is 2 and the suffix 1: the format at 2 is replaced
// by a plain one and [2, 3) becomes dirty.
void RichBodyField::spliceShown(const QString& now)
{
    const auto [p, q] = commonEnds(m_shownText, now);
    const int oldLength = int(m_shownText.size());
    const int newLength = int(now.size());
    const int inserted = newLength - p - q;
    // With lengths out of step no position in m_shown can be relied on, so everything is redrawn.
    if (m_shown.size() != oldLength) {
        m_allDirty = true;
    } else {
        m_shown.remove(p, oldLength - p - q);
        m_shown.insert(p, inserted, CharFormat{});
    }
    if (m_dirtyStart < m_dirtyEnd) {
        // Carries old dirty offsets into the new text. Those in the prefix stay, those in the
        // suffix shift by the change in length, and those inside the replaced part move to the end
        // of the insertion.
        const auto map = [&](int o) { return o <= p ? o : o >= oldLength - q ? o + newLength - oldLength : p + inserted; };
        m_dirtyStart = map(m_dirtyStart);
        m_dirtyEnd = map(m_dirtyEnd);
    }
    markDirty(p, p + inserted);
    m_shownText = now;
}

void RichBodyField::remember(const RichBodyValue& before, const RichBodyValue& after)
{
    // A run of characters typed one after the other is undone as one step.
    const int caret = after.selectionBase;
    const bool typed = after.text.size() == before.text.size() + 1 && after.hasSelection() && after.isCollapsed()
                       && caret >= 1 && !after.text.at(caret - 1).isSpace();
    // Typing "he" stores a single step: "h" saves the empty text, and "e" is skipped because its
    // caret 2 less 1 equals the last typed caret. A space is not counted as typed, so it is saved
    // as a step of its own and the next letter starts a new run.
    if (!(typed && m_typingRun && caret - 1 == m_typedCaret)) {
        m_undo.append(before);
        if (m_undo.size() > kUndoLimit)
            m_undo.removeFirst();
    }
    m_typingRun = typed;
    m_typedCaret = caret;
    // A new edit leaves the undone states without a place to return to.
    m_redo.clear();
}

void RichBodyField::documentChanged(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (m_rendering || added <= 0)
        return;  // ours, or a removal
    // Several changes may arrive before textChanged, so their ranges are joined; -1 stands for
    // none yet.
    m_editStart = m_editStart < 0 ? position : std::min(m_editStart, position);
    m_editEnd = std::max(m_editEnd, position + added);
}

void RichBodyField::documentEdited()
{
    if (m_rendering || !m_controller)
        return;
    const QString text = documentText();
    const int editStart = m_editStart;
    const int editEnd = m_editEnd;
    // Cleared before the branches below, so that a leftover range cannot mark the wrong characters
    // in the next edit.
    m_editStart = m_editEnd = -1;
    if (text == m_shownText) {
        // Characters typed over their equals: only their formats may differ.
        if (editStart >= 0) {
            markDirty(editStart, std::min(editEnd, int(text.size())));
            render();
        }
        return;
    }
    // Both steps come before setValue, because a render started from there draws from the dirty
    // range. Typing "a" in front of "aa" shows why the edit range is needed: comparing texts marks
    // [2, 3), while the new character is at [0, 1), and together they give [0, 3).
    spliceShown(text);
    if (editStart >= 0)
        markDirty(std::min(editStart, int(text.size())), std::min(editEnd, int(text.size())));
    const QTextCursor cursor = textCursor();
    // A copy, since setValue changes the controller's value. The later state is read back from the
    // controller instead of using next, because list handling may have altered the text.
    const RichBodyValue before = m_controller->value();
    RichBodyValue next{text, cursor.anchor(), cursor.position()};
    m_controller->setValue(next);
    remember(before, m_controller->value());
    // If a render already ran during setValue, the dirty range is empty and the texts agree, so
    // nothing is drawn twice.
    if (m_dirtyStart < m_dirtyEnd || m_shownText != m_controller->text())
        render();
}

void RichBodyField::cursorMoved()
{
    if (m_rendering || !m_controller)
        return;
    if (documentText() != m_controller->text())
        return;  // the edit itself follows
    const QTextCursor cursor = textCursor();
    RichBodyValue next = m_controller->value();
    // The caret move that belongs to an edit already stored ends here, so it does not break the
    // typing run. A move made by the user gets past this and makes the next character a new undo
    // step.
    if (next.selectionBase == cursor.anchor() && next.selectionExtent == cursor.position())
        return;
    next.selectionBase = cursor.anchor();
    next.selectionExtent = cursor.position();
    m_typingRun = false;
    m_controller->setValue(next);
}

void RichBodyField::undoEdit()
{
    if (m_undo.isEmpty() || !m_controller)
        return;
    // The present state goes to the other stack before it is replaced. Remember is not involved,
    // as the document is then changed by render, and so the redo stack survives.
    m_redo.append(m_controller->value());
    const RichBodyValue back = m_undo.takeLast();
    m_typingRun = false;
    m_controller->setValue(back);
}

void RichBodyField::redoEdit()
{
    if (m_redo.isEmpty() || !m_controller)
        return;
    m_undo.append(m_controller->value());
    const RichBodyValue again = m_redo.takeLast();
    m_typingRun = false;
    m_controller->setValue(again);
}

// The arguments are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> RichBodyField::showInlineImage(QUrl url, QByteArray bytes, QSizeF size, qreal dpr)
{
    QPointer<RichBodyField> self(this);
    const SafeImageDecoder decoder = SafeImageDecoder::standard();
    // The draft's bytes carry no type of their own here: any photo format, never a drawing.
    auto decoding = decoder.decode(bytes, QString(), int(std::ceil(size.width() * dpr)));
    const DecodedImage picture = co_await std::move(decoding);
    // The field may be gone by the time the picture is decoded, so no member is touched before
    // this check. If decoding fails, the empty box stays.
    if (!self || !picture.ok())
        co_return;
    // Replaces the empty box under the same address. Both have the same size, so the text does not
    // have to be laid out again.
    document()->addResource(QTextDocument::ImageResource, url, roundedImage(picture.image, size, dpr));
    viewport()->update();
}

QTextCharFormat RichBodyField::charFormatFor(const CharFormat& format)
{
    if (format.imageId) {
        const std::optional<QSizeF> size = m_controller->shownSizeOf(*format.imageId);
        const QByteArray bytes = m_controller->imageBytesOf(*format.imageId);
        // An image whose size or bytes are unknown falls through and is drawn as an ordinary
        // character.
        if (size && !bytes.isNull()) {
            const QString name = QStringLiteral("inline-image-") + *format.imageId;
            const QUrl url(name);
            // The box is stored before decoding starts, so later renders find a resource here and
            // do not decode the same picture again.
            if (!document()->resource(QTextDocument::ImageResource, url).isValid()) {
                const qreal dpr = std::max(devicePixelRatioF(), 2.0);
                document()->addResource(QTextDocument::ImageResource, url, roundedImage(QImage(), *size, dpr));
                fireAndForget(showInlineImage(url, bytes, *size, dpr), QStringLiteral("Inline picture"));
            }
            QTextImageFormat image;
            image.setName(name);
            image.setWidth(size->width());
            image.setHeight(size->height() + 2 * kImageGap);
            return image;
        }
    }
    QTextCharFormat out;
    out.setFontWeight(format.bold ? 700 : QFont::Normal);
    out.setFontItalic(format.italic);
    // No foreground is set for ordinary text, which leaves it to the palette's text colour.
    out.setFontUnderline(format.underline || format.link.has_value());
    if (format.link)
        out.setForeground(MailColors::lavender());
    return out;
}

// Works in three steps whose order matters: text, then formats, then selection, as formats and
// cursor positions count in the final text. A call made while one is running returns at once.
void RichBodyField::render()
{
    if (m_rendering || !m_controller)
        return;
    m_rendering = true;
    const RichBodyValue& value = m_controller->value();
    const QString& target = value.text;
    const QString shown = documentText();
    if (shown != m_shownText)
        spliceShown(shown);
    // Replaces just the stretch that differs, which leaves the formats around it in place. From
    // "hello" to "help" the common prefix is 3, so "lo" is replaced by "p"; spliceShown then marks
    // the new part for formatting.
    if (shown != target) {
        const auto [p, q] = commonEnds(shown, target);
        QTextCursor cursor(document());
        cursor.setPosition(p);
        cursor.setPosition(int(shown.size()) - q, QTextCursor::KeepAnchor);
        cursor.insertText(target.mid(p, target.size() - p - q), QTextCharFormat());
        spliceShown(target);
    }

    // The formats to draw: the controller's while they are in step with the text.
    const QList<CharFormat>& formats = m_controller->formats();
    const bool inStep = formats.size() == target.size();
    const auto wanted = [&](int i) { return inStep ? formats[i] : CharFormat{}; };
    const int length = int(target.size());
    int first = length;
    int last = 0;  // one past the last position to redraw
    if (m_allDirty || m_shown.size() != length) {
        first = 0;
        last = length;
    } else {
        // Widens the dirty range to take in formats that differ from the drawn ones on either
        // side. With length 10, dirty [4, 6) and a difference at 2, the scans give [2, 6). With
        // nothing dirty and no difference, first and last both end at 10 and nothing is redrawn.
        const int dirtyStart = std::clamp(m_dirtyStart, 0, length);
        const int dirtyEnd = std::clamp(m_dirtyEnd, 0, length);
        const bool dirty = dirtyStart < dirtyEnd;
        int i = 0;
        const int scanEnd = dirty ? dirtyStart : length;
        while (i < scanEnd && m_shown[i] == wanted(i))
            ++i;
        first = i < scanEnd ? i : dirty ? dirtyStart : length;
        int j = length;
        const int backEnd = dirty ? dirtyEnd : first;
        while (j > backEnd && m_shown[j - 1] == wanted(j - 1))
            --j;
        last = j > backEnd ? j : dirty ? dirtyEnd : first;
    }
    if (first < last) {
        QTextCursor cursor(document());
        int i = first;
        while (i < last) {
            const CharFormat f = wanted(i);
            // Equal neighbours are formatted in one call. setCharFormat replaces the old format
            // instead of merging, so a removed link also loses its colour and underline.
            int j = i + 1;
            while (j < last && wanted(j) == f)
                ++j;
            cursor.setPosition(i);
            cursor.setPosition(j, QTextCursor::KeepAnchor);
            cursor.setCharFormat(charFormatFor(f));
            i = j;
        }
    }
    // Records what was really drawn: plain formats if the controller's list did not fit the text,
    // so that a later render sees the difference.
    if (inStep)
        m_shown = formats;
    else
        m_shown = QList<CharFormat>(length, CharFormat{});
    m_dirtyStart = m_dirtyEnd = 0;
    m_allDirty = false;

    if (value.hasSelection()) {
        // The value's offsets may lie beyond the text, and the cursor is set just when it differs.
        // This happens before m_rendering is cleared, so cursorMoved ignores it.
        const int base = std::clamp(value.selectionBase, 0, length);
        const int extent = std::clamp(value.selectionExtent, 0, length);
        QTextCursor cursor = textCursor();
        if (cursor.anchor() != base || cursor.position() != extent) {
            cursor.setPosition(base);
            cursor.setPosition(extent, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
        }
    }
    m_rendering = false;
}
