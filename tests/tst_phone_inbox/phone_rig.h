#pragma once

#include "inbox/phone/phone_inbox.h"
#include "inbox/phone/phone_thread_list.h"
#include "platform/form_factor.h"
#include "tst_inbox_screen/inbox_screen_rig.h"

#include <QMouseEvent>

// The inbox screen as a phone shows it: the phone form is set before the
// screen is made and set back when the rig goes.
struct PhoneRig
{
    struct PhoneForm
    {
        PhoneForm() { setFormFactor(FormFactor::phone); }
        ~PhoneForm() { setFormFactor(FormFactor::desktop); }
    } form;
    InboxScreenRig rig;

    explicit PhoneRig(QList<MailAccount> accounts, QSize size = {390, 844}) : rig(std::move(accounts), size)
    {
        rig.settle();
    }

    static PhoneRig* make(int count, QSize size = {390, 844})
    {
        return new PhoneRig({inboxfix::account(QStringLiteral("ann@x.org"),
                                               inboxfix::threads(QStringLiteral("t"), count))},
                            size);
    }

    PhoneInbox& phone() const { return *rig.screen->phone(); }
    PhoneThreadList& list() const { return *phone().list(); }
    QWidget* viewport() const { return list().viewport(); }

    // The centre of the item in the list's viewport.
    QPoint itemCentre(int item) const
    {
        const double top = list().itemTop(item) - list().scrollOffset();
        return QPoint(list().viewport()->width() / 2, int(top + list().itemHeight(item) / 2));
    }

    void mouse(QEvent::Type type, QPointF at)
    {
        QMouseEvent event(type, at, viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport(), &event);
    }

    // A finger moved from `from` by `by` in `steps` moves, `stepMs` apart on the rig's clock.
    void drag(QPointF from, QPointF by, int steps, int stepMs, bool release = true)
    {
        mouse(QEvent::MouseButtonPress, from);
        for (int i = 1; i <= steps; ++i) {
            rig.clock.advance(std::chrono::milliseconds(stepMs));
            mouse(QEvent::MouseMove, from + by * (double(i) / steps));
        }
        if (release)
            mouse(QEvent::MouseButtonRelease, from + by);
    }
};
