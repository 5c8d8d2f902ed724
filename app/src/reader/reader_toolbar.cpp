/*
 * Builds a row of conversation buttons and binds them to the operations its owner supplies. The
 * constructor creates the widgets once; setInputs can then be called any number of times to
 * replace the operations. Each button runs a small wrapper that looks up m_inputs when clicked,
 * and a missing operation leaves its button without one, hides the filter button or disables an
 * arrow.
 */
#include "reader_toolbar.h"

#include "reader_button.h"

#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_glyphs.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// Runs the stored operation at click time, so new inputs need no reconnecting.
std::function<void()> through(const std::function<void()>& operation, const std::function<void()>& call)
{
    // An empty operation stays empty, so the button is told there is nothing to run. Wrapping it
    // regardless would give the button a callable that throws std::bad_function_call when clicked.
    return operation ? call : std::function<void()>();
}

}  // namespace

ReaderToolbar::ReaderToolbar(QWidget* parent) : QWidget(parent)
{
    using Kind = ReaderButton::Kind;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_back = new ReaderButton(&glyphs::arrowBack, QString(), QStringLiteral("Back · Esc"), {}, Kind::toolbar, this);
    row->addWidget(m_back);
    row->addSpacing(12);
    // Only holds a place of 1 by 26 px in the row; paintEvent of the toolbar draws the line there.
    m_rule = new QWidget(this);
    m_rule->setFixedSize(1, 26);
    row->addWidget(m_rule, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    m_archive = new ReaderButton(&glyphs::archiveBox, QStringLiteral("Archive"), QStringLiteral("Archive · E"), {},
                                 Kind::toolbar, this);
    row->addWidget(m_archive);
    row->addSpacing(8);
    m_snooze = new ReaderButton(&glyphs::clock, QStringLiteral("Snooze"), QStringLiteral("Snooze · H"), {},
                                Kind::toolbar, this);
    row->addWidget(m_snooze);
    row->addSpacing(8);
    m_markUnread = new ReaderButton(&glyphs::envelope, QStringLiteral("Mark unread"),
                                    QStringLiteral("Mark unread · U"), {}, Kind::toolbar, this);
    row->addWidget(m_markUnread);
    m_filter = new ReaderButton(&glyphs::filterList, QStringLiteral("Filter"), QStringLiteral("Create filter · ⇧F"),
                                {}, Kind::toolbar, this);
    row->addSpacing(8);
    row->addWidget(m_filter);
    // Pushes the two arrows to the right edge.
    row->addStretch(1);
    const auto arrow = [this, row](PaintedIcon::PaintFunction glyph, const QString& hint) {
        auto* button = new GlyphButton(glyph, 22, QSize(40, 40), 8, this);
        button->setGlyphColor(&MailColors::text);
        button->setHint(hint);
        row->addWidget(button);
        return button;
    };
    m_previous = arrow(&glyphs::arrowUp, QStringLiteral("Previous conversation · K"));
    m_next = arrow(&glyphs::arrowDown, QStringLiteral("Next conversation · J"));
    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        // The arrows are connected once, so the operation is checked at each click.
        if (m_inputs.previous)
            m_inputs.previous();
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.next)
            m_inputs.next();
    });
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, qOverload<>(&QWidget::update));
    // Starts with nothing to run: the arrows are disabled and the filter hidden until the owner
    // sets its inputs.
    setInputs({});
}

void ReaderToolbar::setInputs(ReaderToolbarInputs inputs)
{
    // Stored first, because the checks below and the wrappers both read m_inputs, not the
    // parameter.
    m_inputs = std::move(inputs);
    m_back->setLabel(m_inputs.backLabel);
    m_back->setOperation(through(m_inputs.back, [this] { m_inputs.back(); }));
    m_archive->setOperation(through(m_inputs.archive, [this] { m_inputs.archive(); }));
    m_snooze->setOperation(through(m_inputs.snooze, [this] { m_inputs.snooze(); }));
    m_markUnread->setOperation(through(m_inputs.markUnread, [this] { m_inputs.markUnread(); }));
    m_filter->setOperation(through(m_inputs.createFilter, [this] { m_inputs.createFilter(); }));
    // Hidden rather than left without an operation like its neighbours.
    m_filter->setVisible(bool(m_inputs.createFilter));
    for (GlyphButton* arrow : {m_previous, m_next}) {
        const bool on = arrow == m_previous ? bool(m_inputs.previous) : bool(m_inputs.next);
        arrow->setEnabled(on);
        // The colour is passed as a function, and the faint one marks an arrow with nowhere to go.
        arrow->setGlyphColor(on ? &MailColors::text : &MailColors::textFaint);
    }
}

void ReaderToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The colour is read on every paint, so the repaint after a palette change picks up the new
    // one.
    p.fillRect(m_rule->geometry(), MailColors::line());
}
