#pragma once

#include "tst_triage/triage_fixture.h"

#include "platform/form_factor.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "triage/phone/phone_triage_list.h"
#include "triage/phone/swipe_card.h"
#include "triage/triage_screen.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

// Where the phone renders go; made on first use.
inline QString phoneRenderDir()
{
    const QString dir = QStringLiteral("/tmp/phone-triage");
    QDir().mkpath(dir);
    return dir;
}

// The first palette of the given brightness, installed with its theme.
inline QString usePalette(MailBrightness brightness)
{
    installMailFont();
    for (const MailPalette* p : mailPalettes())
        if (p->brightness == brightness) {
            mailPalette().setValue(*p);
            qApp->setPalette(buildMailTheme().palette);
            return p->id;
        }
    return {};
}

inline void useDefaultPalette()
{
    mailPalette().setValue(mailPaletteById(std::nullopt));
    qApp->setPalette(buildMailTheme().palette);
}

// Drags `card` sideways by `dx` from its middle and lets go. The last
// `lastDx` (and `lastDy`) of the way take `lastMs` on the clock, so the
// release speed is lastDx / lastMs; what came before is long past.
inline void dragCard(ManualClock& clock, QWidget* card, int dx, int lastDx, int lastMs, int lastDy = 0)
{
    const QPoint start(card->width() / 2, card->height() / 2);
    const int sign = dx < 0 ? -1 : 1;
    QTest::mousePress(card, Qt::LeftButton, {}, start);
    QTest::mouseMove(card, start + QPoint(sign * 25, 0));
    const QPoint before = start + QPoint(dx - lastDx, 0);
    QTest::mouseMove(card, before - QPoint(sign, 0));
    clock.advance(std::chrono::milliseconds(300));
    QTest::mouseMove(card, before);
    clock.advance(std::chrono::milliseconds(lastMs));
    const QPoint end = start + QPoint(dx, lastDy);
    QTest::mouseMove(card, end);
    QTest::mouseRelease(card, Qt::LeftButton, {}, end);
}

// A phone-sized window: a navigator with a home page under the triage screen.
struct PhoneTriageWindow
{
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    QPointer<TriageScreen> screen;

    explicit PhoneTriageWindow(TriageRig& rig, QSize size = QSize(390, 844))
    {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, rig.clock);
        navigator->push(new QWidget);
        rig.session->markViewed();
        screen = new TriageScreen(rig.session.get());
        navigator->push(screen);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }
    bool exposed = false;

    PhoneTriageList* list() const { return screen->cardList(); }
    SwipeCard* card(const QString& key) const { return list()->card(key); }
    QString toast() const
    {
        const auto bar = toasts->currentSnackBar();
        return bar ? bar->text : QString();
    }
    // Lets a slide end: a whole width takes 200 ms.
    void finishSlides(ManualClock& clock) { clock.advance(std::chrono::milliseconds(250)); }
};
