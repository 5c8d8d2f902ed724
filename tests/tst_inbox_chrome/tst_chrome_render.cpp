// Renders the inbox chrome in the dark and the light palette to PNG files
// for a visual check. Runs only when MIRL_WIDGET_RENDER_DIR names a folder.
#include "chrome_fixtures.h"

#include "test_async.h"

#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_panes.h"
#include "inbox/desktop_rail.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/mail_glyphs.h"
#include "widgets/painted_icon.h"
#include "widgets/search_token_chip.h"
#include "widgets/shortcut_key.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using namespace chromefix;

// Each data row drives one pass of render(), which sets the global palette, builds a full window
// and a strip of small components on the stack, and grabs them to images. The order matters: the
// palette is set before any widget is created, and each window is exposed before it is grabbed.
class ChromeRenderTests : public QObject
{
    Q_OBJECT

private slots:
    void render_data()
    {
        // The id serves twice: it picks the palette and becomes part of the file name, so the two
        // rows write separate sets of images.
        QTest::addColumn<QString>("palette");
        QTest::newRow("dark") << u"mirl-dark"_s;
        QTest::newRow("light") << u"mirl-light"_s;
    }

    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        // An unset variable and an empty one both read as an empty string, and QSKIP then leaves
        // the function before any palette or widget is touched.
        if (dir.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the inbox chrome");
        QFETCH(QString, palette);
        QDir().mkpath(dir);
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        // Scaling both the pixel buffer and the device pixel ratio keeps the logical layout
        // unchanged: at scale 2 a 24 unit icon covers 48 pixels. With the dark palette, the name
        // "window" gives chrome-mirl-dark-window.png.
        const auto save = [&](QWidget& w, const QString& name, int scale = 1) {
            QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            // A new QImage holds uninitialised pixels, and DrawChildren without
            // DrawWindowBackground leaves out the widget's own background, so this fill supplies
            // it.
            image.fill(MailColors::background());
            w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            QVERIFY(image.save(dir + u"/chrome-"_s + palette + u'-' + name + u".png"_s));
        };

        // Rail, toolbars and side pane as the window puts them.
        QWidget window;
        // The heap widgets added below need no delete: the layouts reparent them into this window,
        // which destroys them when the function ends.
        window.resize(1100, 760);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* rail = new DesktopRail;
        rail->setInputs({account(), true, true, true, true, false});
        row->addWidget(rail);
        auto* middle = new QWidget;
        auto* column = new QVBoxLayout(middle);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Stacks one more toolbar in the column and returns it, so a caller can still change state
        // that lies outside the inputs, such as the search text.
        const auto toolbar = [&](const DesktopInboxToolbarInputs& in) {
            auto* t = new DesktopInboxToolbar;
            t->setInputs(in);
            column->addWidget(t);
            return t;
        };
        // Base state for the toolbars; the variants below copy it or one another and change a few
        // fields, so an edit here carries over to them.
        DesktopInboxToolbarInputs in;
        in.folderName = u"Inbox"_s;
        in.accountText = u"ann@work.org"_s;
        in.backlog = 1204;
        in.pendingPrefix = u"G"_s;
        toolbar(in);
        DesktopInboxToolbarInputs title = in;
        title.backlog.reset();
        title.accountText = u"a.very.long.address.that.will.not.fit.beside.the.title@stonecutter.example.org"_s;
        toolbar(title);
        DesktopInboxToolbarInputs search = in;
        search.backlog.reset();
        search.pendingPrefix.reset();
        search.searchActive = true;
        search.tokens = {{SearchTokenKind::from, u"Bob Stone"_s, u"from:bob@x.org"_s},
                         {SearchTokenKind::filter, u"A chip whose label is far too long to show whole"_s, u"x"_s}};
        // The text goes into this widget's field, not into the inputs, so the hint toolbar copied
        // from the same inputs below does not receive "invoice".
        toolbar(search)->searchField()->setText(u"invoice"_s);
        DesktopInboxToolbarInputs hint = search;
        hint.tokens.clear();
        toolbar(hint);
        DesktopInboxToolbarInputs selection = in;
        selection.checkedCount = 3;
        toolbar(selection);
        auto* states = new QHBoxLayout;
        auto* empty = new DesktopEmptySearch;
        empty->setInputs(u"Unread  report"_s, false, std::nullopt);
        states->addWidget(empty);
        auto* failed = new DesktopEmptySearch;
        failed->setInputs(u"x"_s, false,
                          u"Gmail could not run the search: the daily quota is used up, try again in a few hours "
                          "or narrow the search to fewer words so it needs less work"_s);
        states->addWidget(failed);
        // Both state rows have stretch 1, so they share the height the toolbars leave over.
        column->addLayout(states, 1);
        auto* states2 = new QHBoxLayout;
        auto* folder = new EmptyFolder;
        folder->setFolderName(u"Receipts"_s);
        states2->addWidget(folder);
        auto* searching = new DesktopEmptySearch;
        searching->setInputs(u"x"_s, true, std::nullopt);
        states2->addWidget(searching);
        column->addLayout(states2, 1);
        row->addWidget(middle, 1);
        auto* pane = new DesktopContextPane;
        pane->setFixedWidth(300);
        MailAccount acc = account();
        const MailThreadPtr selected = mailThread(u"s"_s, u"Bartholomew Stonecutter-Wainwright of the Long Names"_s,
                                              u"bart@stonecutter.example.org"_s, u"Quarterly report for review"_s);
        selected->label = u"Work"_s;
        // The selected thread is the same object in the list and in setInputs. The first entry
        // spells the sender's address with BART in capitals, so the data covers addresses that
        // differ only in case.
        acc.threads = {mailThread(u"a"_s, u"B"_s, u"BART@stonecutter.example.org"_s, u"Lunch on Friday?"_s), selected,
                       mailThread(u"c"_s, u"B"_s, u"bart@stonecutter.example.org"_s,
                              u"A subject line that goes on and on until it has to be cut somewhere"_s)};
        pane->setInputs(selected, acc);
        row->addWidget(pane);
        // Something else holds the focus, except in the first toolbar's field.
        auto* focusSink = new QWidget(&window);
        // A plain QWidget refuses focus by default, so the policy is needed for setFocus() below.
        // It sits outside the layout at 1 by 1 and so shifts nothing.
        focusSink->setFocusPolicy(Qt::StrongFocus);
        focusSink->setGeometry(0, 0, 1, 1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // findChild returns the first toolbar added, the one built from the unmodified base
        // inputs.
        middle->findChild<DesktopInboxToolbar*>()->searchField()->setFocus();
        drainEvents();
        save(window, u"window"_s);
        focusSink->setFocus();
        drainEvents();
        save(window, u"window-unfocused"_s);
        save(*rail, u"rail-2x"_s, 2);

        // The small components, at twice the pixels.
        QWidget strip;
        auto* components = new QHBoxLayout(&strip);
        components->setSpacing(16);
        auto* pill = new PendingUpdatesPill;
        pill->setCount(12);
        // Jumps the animation to 180 ms instead of waiting for that time to pass.
        pill->appearAnimation()->setCurrentTime(180);
        components->addWidget(pill);
        components->addWidget(new ShortcutKey(u"⌘K"_s, true));
        components->addWidget(new ShortcutKey(u"G …"_s, false));
        components->addWidget(new SearchTokenChip({SearchTokenKind::filter, u"Has attachment"_s, u"has:attachment"_s}));
        for (auto glyph : {&glyphs::folder, &glyphs::magnifier, &glyphs::calendar, &glyphs::bolt, &glyphs::keyboard,
                           &glyphs::clock, &glyphs::archiveBox, &glyphs::envelope, &glyphs::label,
                           &glyphs::crossedMagnifier, &glyphs::crossedCloud, &glyphs::inboxTray, &glyphs::arrowUp,
                           &glyphs::cross})
            components->addWidget(new PaintedIcon(glyph, 24, MailColors::textMuted(), &strip));
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        drainEvents();
        save(strip, u"components-2x"_s, 2);
        // The mail palette and the application palette outlive this function, so the light row
        // would otherwise leave its colours behind for whatever runs next in the process.
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
        qApp->setPalette(buildMailTheme().palette);
    }
};

// The class is local to this source file, so other code gets it as a plain QObject, which is what
// QTest::qExec takes; the caller owns the result.
QObject* newChromeRenderTests()
{
    return new ChromeRenderTests;
}

#include "tst_chrome_render.moc"
