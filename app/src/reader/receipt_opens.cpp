/*
 * Builds the panel that tells how often a sent message was opened. Nothing is updated in place: a
 * change in the service, the palette or the inputs, or a click, ends in rebuild(), which drops the
 * old content widget and makes a new one. The two fold flags live in the panel, so they outlast
 * the widgets they shape. Rows are SegmentLine widgets, which paint their own text and report
 * clicks through a callback. The same pass fills the summary and line texts that the accessors
 * hand out.
 */
#include "receipt_opens.h"

#include "receipt_person.h"
#include "reader_texts.h"

#include "google/read_receipts.h"
#include "platform/async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/avatar_painting.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

const QString kDot = QStringLiteral("  ·  ");

// A run of text in one weight. The colour is a function called while painting, so a repaint takes
// the palette's current colour, not one stored at build time.
struct Segment
{
    QString text;
    QColor (*color)() = &MailColors::text;
    bool bold = false;
};

QString joined(const QList<Segment>& segments)
{
    QString out;
    for (const Segment& s : segments)
        out += s.text;
    return out;
}

// One painted line of coloured pieces: the left ones take the free width and
// end with an ellipsis when cut; the right ones keep their width. Optionally
// a glyph in front, an expand sign behind, a fill and a click.
class SegmentLine : public QWidget
{
public:
    SegmentLine(double pixelSize, QList<Segment> left, QList<Segment> right, QWidget* parent)
        : QWidget(parent), m_regular(avatar::fontAt(QGuiApplication::font(), pixelSize, 400)),
          m_bold(avatar::fontAt(QGuiApplication::font(), pixelSize, 600)), m_left(std::move(left)),
          m_right(std::move(right))
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Set by rebuild() right after construction. Changing one later neither repaints nor lays out
    // again by itself. A null glyph or trailing takes no width, whatever its size and gap say.
    PaintedIcon::PaintFunction glyph = nullptr;
    double glyphSize = 0;
    int glyphGap = 8;
    PaintedIcon::PaintFunction trailing = nullptr;
    double trailingSize = 0;
    int trailingGap = 6;
    QMargins padding;
    std::optional<QColor> fill;
    double radius = 0;
    std::function<void()> onClick;

    void setClick(std::function<void()> click)
    {
        onClick = std::move(click);
        if (onClick)
            setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override
    {
        // The width at which nothing is cut, so decorations() must count the same gaps that
        // paintEvent() takes off. Rounding up keeps a fraction of a pixel from forcing an
        // ellipsis.
        double w = width(m_left) + width(m_right) + decorations();
        const double h = std::max({QFontMetricsF(m_bold).height(), glyphSize, trailingSize});
        return {int(std::ceil(w)) + padding.left() + padding.right(),
                int(std::ceil(h)) + padding.top() + padding.bottom()};
    }
    // No minimum width, so a narrow panel cuts the line with an ellipsis instead of being forced
    // wider by it.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must end inside the line, so dragging off cancels the click. onClick may
        // rebuild the panel and retire this widget, so it stays the last thing done here.
        if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(*fill);
            p.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        const QRectF inner = QRectF(rect()).marginsRemoved(padding);
        double x = inner.left();
        if (glyph) {
            p.save();
            p.translate(x, inner.top() + (inner.height() - glyphSize) / 2);
            glyph(p, glyphSize, MailColors::text());
            p.restore();
            x += glyphSize + glyphGap;
        }
        double end = inner.right();
        if (trailing) {
            end -= trailingSize;
            p.save();
            p.translate(end, inner.top() + (inner.height() - trailingSize) / 2);
            trailing(p, trailingSize, MailColors::textMuted());
            p.restore();
            end -= trailingGap;
        }
        const QFontMetricsF fm(m_bold);
        // One baseline, from the bold font, serves both weights so that mixed pieces line up. With
        // 30 px of inner height, a font 18 high and an ascent of 14, it falls 6 + 14 = 20 px below
        // the inner top.
        const double baseline = inner.top() + (inner.height() - fm.height()) / 2 + fm.ascent();
        const double rightWidth = width(m_right);
        // The right pieces are served first: with end at 300 and 100 px of right text, the left
        // may run to 188 and the right starts at 200.
        double leftEnd = end - rightWidth - (m_right.isEmpty() ? 0 : 12);
        if (m_right.isEmpty())
            leftEnd = end;
        x = draw(p, m_left, x, leftEnd, baseline);
        // Normally end - rightWidth is the larger. When the line is too narrow for the right
        // pieces in full, x + 12 wins and draw() cuts them at end, so they do not run over the
        // left side.
        if (!m_right.isEmpty())
            draw(p, m_right, std::max(x + 12, end - rightWidth), end, baseline);
    }

private:
    const QFont& fontOf(const Segment& s) const { return s.bold ? m_bold : m_regular; }

    double width(const QList<Segment>& segments) const
    {
        double w = 0;
        for (const Segment& s : segments)
            w += QFontMetricsF(fontOf(s)).horizontalAdvance(s.text);
        return w;
    }

    double decorations() const
    {
        return (glyph ? glyphSize + glyphGap : 0) + (trailing ? trailingSize + trailingGap : 0)
               + (m_right.isEmpty() ? 0 : 12);
    }

    // Returns where the text stopped, which places the right pieces. The first piece that does not
    // fit is elided and those after it are dropped, so one call leaves at most one ellipsis.
    double draw(QPainter& p, const QList<Segment>& segments, double x, double end, double baseline) const
    {
        for (const Segment& s : segments) {
            const QFontMetricsF fm(fontOf(s));
            const double room = end - x;
            if (room <= 0)
                break;
            QString text = s.text;
            const bool cut = fm.horizontalAdvance(text) > room;
            if (cut)
                text = fm.elidedText(text, Qt::ElideRight, room);
            p.setFont(fontOf(s));
            p.setPen(s.color());
            p.drawText(QPointF(x, baseline), text);
            x += fm.horizontalAdvance(text);
            if (cut)
                break;
        }
        return x;
    }

    QFont m_regular;
    QFont m_bold;
    QList<Segment> m_left;
    QList<Segment> m_right;
};

QList<Segment> timeSegments(const Timestamp& open, const Timestamp& now, bool bold)
{
    return {{receiptAgo(open, now), bold ? &MailColors::text : &MailColors::textMuted, bold},
            {kDot + receiptTime(open.toLocal(), now), &MailColors::textMuted, false}};
}

}  // namespace

// The clock is kept as a reference and must outlive the panel. The layout has to exist before
// rebuild() can run, and listening starts before the refresh is asked for, so a change signalled
// during it is not missed. The closing rebuild() shows what the service already knows.
ReceiptOpens::ReceiptOpens(ReadReceipts* receipts, QString receiptId, QStringList recipients, QWidget* parent,
                           const Clock& clock, bool phone)
    : QWidget(parent), m_id(std::move(receiptId)), m_recipients(std::move(recipients)), m_clock(clock), m_phone(phone)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A full rebuild, not just a repaint, since the unfolded chip's fill is a colour value worked
    // out at build time.
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &ReceiptOpens::rebuild);
    listen(receipts);
    askRefresh();
    rebuild();
}

// With an unchanged id the fold state is kept, so new recipients or another service do not close a
// list the user has open.
void ReceiptOpens::setInputs(ReadReceipts* receipts, QString receiptId, QStringList recipients)
{
    if (receipts != m_receipts.data())
        listen(receipts);
    m_recipients = std::move(recipients);
    if (receiptId != m_id) {
        m_id = std::move(receiptId);
        m_expanded = false;
        m_allOpens = false;
        askRefresh();
    }
    rebuild();
}

void ReceiptOpens::listen(ReadReceipts* receipts)
{
    if (m_receipts)
        disconnect(m_receipts, nullptr, this, nullptr);
    m_receipts = receipts;
    if (m_receipts)
        connect(m_receipts, &ReadReceipts::changed, this, &ReceiptOpens::rebuild);
}

// Nothing here waits for the result; the panel is redrawn when the service signals a change.
void ReceiptOpens::askRefresh()
{
    if (m_receipts && !m_id.isEmpty())
        fireAndForget(m_receipts->refresh({m_id}), QStringLiteral("Could not refresh read receipts"));
}

// Makes one of three states from opensFor(): no value leaves the panel empty, an empty list gives
// one faint line, and otherwise come the chip and, when unfolded, the list.
void ReceiptOpens::rebuild()
{
    // A click on the chip lands here from the chip's own event handler, so
    // the old content goes after the event.
    if (m_content) {
        layout()->removeWidget(m_content);
        // Deletion waits for the event loop, so hiding now keeps old and new content from showing
        // together.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    // Both pointed into the old content, so they are cleared before an early return could leave
    // them dangling.
    m_chip = nullptr;
    m_readerLine = nullptr;
    m_summary.clear();
    m_lines.clear();
    const std::optional<QList<Timestamp>> known = m_receipts ? m_receipts->opensFor(m_id) : std::nullopt;
    if (!known) {
        updateGeometry();
        return;
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (known->isEmpty()) {
        m_summary = QStringLiteral("Not opened yet");
        auto* line = new SegmentLine(m_phone ? 14.5 : 13.5, {{m_summary, &MailColors::textFaint}}, {}, m_content);
        line->glyphSize = m_phone ? 17 : 16;
        // The left 60 px match the chip's 50 px row margin plus its own 10 px padding, so both
        // eyes start at the same x.
        line->padding = QMargins(60, m_phone ? 10 : 8, 0, 0);
        // The crossed eye is faint like its text.
        line->glyph = [](QPainter& p, double size, const QColor&) { glyphs::crossedEye(p, size, MailColors::textFaint()); };
        column->addWidget(line);
        m_content->show();
        updateGeometry();
        return;
    }

    const Timestamp now = m_clock.now();
    // Takes opensFor() as oldest first: after the reversal first() is the latest open, and the
    // list limit drops the old end.
    QList<Timestamp> newest = *known;
    std::reverse(newest.begin(), newest.end());
    const int count = int(newest.size());
    std::optional<QString> readerName;
    if (m_recipients.size() == 1)
        readerName = ReceiptPerson::parse(m_recipients.first()).name;

    const QString headline = receiptHeadline(readerName, count);
    const QString ago = receiptAgo(newest.first(), now);
    m_summary = headline + kDot + ago;
    auto* chipRow = new QHBoxLayout;
    chipRow->setContentsMargins(50, m_phone ? 8 : 6, 0, 0);
    auto* chip = new SegmentLine(m_phone ? 14.5 : 13.5,
                                 {{headline, &MailColors::text, true}, {kDot + ago, &MailColors::textMuted, false}},
                                 {}, m_content);
    chip->glyph = &glyphs::eye;
    chip->glyphSize = m_phone ? 18 : 17;
    chip->trailing = m_expanded ? &glyphs::expandLess : &glyphs::expandMore;
    chip->trailingSize = m_phone ? 20 : 18;
    chip->padding = QMargins(10, 5, 10, 5);
    chip->radius = 8;
    if (m_expanded) {
        QColor fill = MailColors::lavender();
        fill.setAlphaF(0.16f);
        chip->fill = fill;
    }
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    chip->setAccessibleName(m_summary);
    chip->setAccessibleDescription(m_expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    // m_allOpens is left alone, so folding the chip and unfolding it again brings the reader's
    // opens back as they were.
    chip->setClick([this] {
        m_expanded = !m_expanded;
        rebuild();
    });
    m_chip = chip;
    chipRow->addWidget(chip);
    chipRow->addStretch(1);
    column->addLayout(chipRow);

    if (m_expanded) {
        auto* list = new QVBoxLayout;
        list->setContentsMargins(m_phone ? 36 : 35, 6, 4, 0);
        list->setSpacing(0);
        // Makes the row and its lineTexts() entry from the same label and times, so the two agree,
        // and returns the row for the caller to make clickable.
        const auto addLine = [&](QList<Segment> label, const Timestamp& at, bool bold) {
            auto* line = new SegmentLine(m_phone ? 14 : 13, label, timeSegments(at, now, bold), m_content);
            line->padding = QMargins(0, 4, 0, 4);
            list->addWidget(line);
            m_lines.append(joined(label) + kDot + joined(timeSegments(at, now, bold)));
            return line;
        };
        const auto addOpens = [&](bool bold) {
            for (int i = 0; i < std::min(count, kListLimit); ++i)
                addLine({{QStringLiteral("Opened"), &MailColors::text, false}}, newest[i], bold);
        };
        if (!readerName) {
            addOpens(true);
        } else {
            const QString opens = count == 1 ? QStringLiteral("1 open") : QStringLiteral("%1 opens").arg(count);
            SegmentLine* line = addLine({{*readerName, &MailColors::text, true}, {kDot + opens, &MailColors::textMuted}},
                                        newest.first(), true);
            // A single open is already told in full by the reader's line, so that line takes no
            // click.
            if (count > 1) {
                line->setClick([this] {
                    m_allOpens = !m_allOpens;
                    rebuild();
                });
            }
            m_readerLine = line;
            if (m_allOpens)
                addOpens(false);
        }
        // Shown just where addOpens() ran and stopped short: 23 opens give 20 rows and "and 3
        // earlier".
        if (count > kListLimit && (!readerName || m_allOpens)) {
            const QString more = QStringLiteral("and %1 earlier").arg(count - kListLimit);
            auto* line = new SegmentLine(m_phone ? 14 : 13, {{more, &MailColors::textMuted}}, {}, m_content);
            line->padding = QMargins(0, 4, 0, 4);
            list->addWidget(line);
            m_lines.append(more);
        }
        column->addLayout(list);
    }
    m_content->show();
    updateGeometry();
}
