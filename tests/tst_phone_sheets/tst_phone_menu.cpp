/*
 * Checks the mail menu in its two forms. One test builds single rows without a window and compares
 * their inner geometry, key hint and divider line with a table of measures for desktop and phone.
 * The other opens the whole menu on a phone, checks that its first row lies on the screen, and
 * picks a row to read the value back from the menu's task. Both use the entries built below.
 */
#include "phone_rig.h"

#include "manual_clock.h"
#include "navigator_window.h"

#include "theme/mail_colors.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_menu_row.h"

#include <QPainter>
#include <QtTest>

namespace {

QIcon squareIcon()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::black);
    return QIcon(pixmap);
}

// The order matters, as the metrics test picks rows by index: 0 icon, 1 checked, 2 submenu, 3
// divider, 4 key hint. The values tell the rows apart when one is chosen.
QList<MailMenuEntry> entries()
{
    MailMenuItemOptions icon;
    icon.icon = squareIcon();
    icon.key = QStringLiteral("row-icon");
    icon.value = 1;
    MailMenuItemOptions checked;
    checked.checked = true;
    checked.key = QStringLiteral("row-checked");
    checked.value = 2;
    MailMenuItemOptions submenu;
    submenu.submenu = true;
    submenu.key = QStringLiteral("row-submenu");
    submenu.value = 3;
    MailMenuItemOptions hint;
    hint.shortcut = QStringLiteral("Ctrl+E");
    hint.key = QStringLiteral("row-hint");
    hint.value = 4;
    MailMenuEntry divider = MailMenuDivider();
    divider.key = QStringLiteral("row-divider");
    return {mailMenuItem(QStringLiteral("Archive"), icon), mailMenuItem(QStringLiteral("Done"), checked),
            mailMenuItem(QStringLiteral("Move to"), submenu), divider, mailMenuItem(QStringLiteral("Mark"), hint)};
}

}  // namespace

class PhoneMenuTests : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { leavePhone(); }

    void rowMetricsFollowTheForm_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("iconSize");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("checkSize");
        QTest::addColumn<int>("chevronSize");
        QTest::addColumn<int>("vertical");
        QTest::newRow("desktop") << false << 16 << 18 << 12 << 17 << 18 << 9;
        QTest::newRow("phone") << true << 17 << 17 << 13 << 16 << 17 << 10;
    }
    void rowMetricsFollowTheForm()
    {
        QFETCH(bool, phone);
        QFETCH(int, padding);
        QFETCH(int, iconSize);
        QFETCH(int, gap);
        QFETCH(int, checkSize);
        QFETCH(int, chevronSize);
        QFETCH(int, vertical);
        // Set before the rows are built, because the form decides both their measures and whether
        // the key hint stays in the entry.
        setFormFactor(phone ? FormFactor::phone : FormFactor::desktop);
        QList<MailMenuEntry> list = entries();
        MailMenuRow icon(list[0]);
        icon.resize(300, 40);
        // On the desktop the label starts at 16 + 18 + 12 = 46 and is 238 wide and 22 high; on a
        // phone it starts at 47 and is 236 by 20.
        QCOMPARE(icon.labelRect(), QRect(padding + iconSize + gap, vertical, 300 - 2 * padding - iconSize - gap,
                                         40 - 2 * vertical));
        MailMenuRow checked(list[1]);
        checked.resize(300, 40);
        // Comes to 254 in both forms: the phone's wider padding is balanced by its smaller check
        // mark. The chevron below likewise gives 253 twice.
        QCOMPARE(checked.labelRect().right(), 300 - 1 - padding - 12 - checkSize);
        MailMenuRow submenu(list[2]);
        submenu.resize(300, 40);
        QCOMPARE(submenu.labelRect().right(), 300 - 1 - padding - 12 - chevronSize);
        // A key hint only where there is a keyboard.
        MailMenuRow hint(list[4]);
        hint.resize(300, 40);
        QCOMPARE(hint.entry().shortcut.isEmpty(), phone);
        if (phone)
            QCOMPARE(hint.labelRect().right(), 300 - 1 - padding);
        else
            QVERIFY(hint.labelRect().right() < 300 - 1 - padding - 18);
        const int label = QFontMetrics(icon.labelFont()).horizontalAdvance(QStringLiteral("Archive"));
        // The text is measured with the row's own font, so the expected width holds whichever font
        // the machine has.
        QCOMPARE(icon.sizeHint(), QSize(2 * padding + iconSize + gap + label, 40));

        // The divider's line starts `padding` in on either side.
        MailMenuRow divider(list[3]);
        divider.resize(200, MailMenuRow::dividerHeight);
        QImage image(divider.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Rendered without the window background onto a transparent image, so a pixel with alpha 0
        // is one that the row did not paint.
        divider.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const int y = MailMenuRow::dividerHeight / 2;
        // With a padding of 16, columns 15 and 184 must be clear and 17 and 182 painted. The
        // columns in between, 16 and 183, are left open.
        QCOMPARE(image.pixelColor(padding - 1, y).alpha(), 0);
        QVERIFY(image.pixelColor(padding + 1, y).alpha() > 0);
        QVERIFY(image.pixelColor(200 - padding - 2, y).alpha() > 0);
        QCOMPARE(image.pixelColor(200 - padding, y).alpha(), 0);
    }

    void menuOnAPhone_data() { addPhoneRows(); }
    void menuOnAPhone()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        ManualClock clock(Timestamp::local(2026, 3, 2, 9, 0));
        QWidget window;
        const NavigatorWindowParts parts = showNavigatorWindow(window, clock, size);
        // The anchor is an empty rectangle 20 short of the right edge, so the menu has to extend
        // to the left to stay on the screen.
        auto task = showMailMenu(QRect(size.width() - 20, 60, 0, 0), std::nullopt, parts.home, entries());
        QTRY_VERIFY(window.findChild<MailMenuRow*>(QStringLiteral("row-icon")));
        // The fade and scale of the opening (140 ms) is over once the card has no effect left.
        QTRY_VERIFY(!window.findChild<QWidget*>(QStringLiteral("mail-menu"))->graphicsEffect());
        auto* row = window.findChild<MailMenuRow*>(QStringLiteral("row-icon"));
        const QRect inWindow(row->mapTo(&window, QPoint(0, 0)), row->size());
        QVERIFY(QRect(QPoint(0, 0), size).contains(inWindow));
        QCOMPARE(row->labelRect().left(), 17 + 17 + 13);
        saveRender(window, QStringLiteral("menu"), palette);
        // The checked row carries the value 2, which the task must return once the menu has
        // closed.
        QTest::mouseClick(window.findChild<MailMenuRow*>(QStringLiteral("row-checked")), Qt::LeftButton);
        QCOMPARE(waitTask(std::move(task)), std::optional<QVariant>(2));
    }
};

QObject* newPhoneMenuTests()
{
    return new PhoneMenuTests;
}

#include "tst_phone_menu.moc"
