/*
 * Helpers for widget tests: a counter that shows whether a call made a widget tree paint or lay
 * out again, and makers of sample mail data.
 */
#pragma once

#include "models/mail_models.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <memory>

namespace chromefix {

// Counts paints and layout requests anywhere in a widget tree.
class RepaintCounter : public QObject
{
public:
    // Watches the widgets that exist now; children added later are not counted. Create it after
    // the first paint, or that paint counts too.
    explicit RepaintCounter(QWidget* root)
    {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    int paints = 0;
    int layouts = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        if (event->type() == QEvent::LayoutRequest)
            ++layouts;
        // False lets the event go on to its widget, so counting changes nothing.
        return false;
    }
};

inline MailAccount account(const QString& email = QStringLiteral("ann@work.org"))
{
    MailAccount a;
    a.id = a.email = email;
    a.name = QStringLiteral("Ann Kay");
    a.initials = QStringLiteral("AK");
    a.accent = 0xffe0a26b;
    return a;
}

inline MailThreadPtr mailThread(const QString& id, const QString& sender, const QString& email, const QString& subject)
{
    return std::make_shared<MailThread>(id, sender, email, subject, QStringLiteral("Snippet"), QString(), QString());
}

}  // namespace chromefix
