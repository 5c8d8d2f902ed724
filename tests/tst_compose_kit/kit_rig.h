/*
 * Builds the live widgets that compose tests drive: a shown, activated window around a navigator,
 * and three recipient lines wired to one suggestion list. In the rig, typing, focus changes,
 * highlight moves and commits change the state, and refresh() then recomputes the matches and
 * passes them to the list. The callbacks hold a plain pointer to the rig, so it must stay alive
 * for as long as its fields can call back.
 */
#pragma once

#include "compose/contact_matcher.h"
#include "compose/contact_suggestions.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

// A window with a navigator filling it; `home` is its first page.
struct KitWindow
{
    explicit KitWindow(QSize size = {900, 700})
    {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        home = new QWidget;
        home->setFocusPolicy(Qt::StrongFocus);
        homeLayout = new QVBoxLayout(home);
        navigator->push(home);
        window.show();
        window.activateWindow();
        // Keyboard focus works only inside the active window, so the window is activated before
        // any test asks for focus.
        QApplication::setActiveWindow(&window);
        drainEvents();
    }

    // Null when the current page is not a modal overlay, as right after construction, when home is
    // on top.
    QWidget* topCard() const
    {
        auto* overlay = qobject_cast<ModalOverlay*>(navigator->currentRoute()->widget());
        return overlay ? overlay->card() : nullptr;
    }
    int routeCount() const { return int(navigator->routes().size()); }

    // Declared before the window, so it is destroyed after the window and its child widgets.
    ManualClock clock;
    QWidget window;
    Navigator* navigator;
    QWidget* home;
    QVBoxLayout* homeLayout;
};

// The owner side of recipient lines as a composer wires them: suggestions
// for the focused line, highlight moves, commits and chip removal.
struct RecipientRig
{
    // The host must already have a QVBoxLayout, which receives the fields and the list. An initial
    // list with fewer than three entries leaves the remaining lines empty.
    explicit RecipientRig(QWidget* host, QList<MailContact> contactList, QStringList initial = {"", "", ""})
        : contacts(std::move(contactList))
    {
        auto* column = qobject_cast<QVBoxLayout*>(host->layout());
        const QStringList labels{"To", "Cc", "Bcc"};
        for (int i = 0; i < 3; ++i) {
            auto* line = new RecipientLine(initial.value(i), host);
            lines << line;
            // Losing focus commits pending text only if it reads as addresses. active is kept, so
            // a click on a suggestion still knows which line to fill.
            QObject::connect(line, &RecipientLine::focusChanged, &guard, [this, line](bool focused) {
                if (focused) {
                    active = line;
                } else if (!line->text().trimmed().isEmpty()
                           && RecipientLine::looksLikeEmailList(line->text(), true)) {
                    line->commitPending();
                }
                refresh();
            });
            RecipientFieldOptions o;
            o.label = labels[i];
            o.fieldKey = QStringLiteral("compose-") + labels[i].toLower();
            o.onChanged = [this, line] {
                highlighted = 0;
                line->absorbSeparators();
                refresh();
            };
            // Moves stop at the ends and do not wrap: with three matches, index 2 and step 1 stay
            // at 2.
            o.onMoveHighlight = [this](int step) {
                if (current.isEmpty())
                    return false;
                highlighted = std::clamp(highlighted + step, 0, int(current.size()) - 1);
                refresh();
                return true;
            };
            // A match wins over the typed text. The index is clamped because a focus change does
            // not reset it: 4 with two matches picks index 1.
            o.onCommit = [this, line] {
                if (!current.isEmpty()) {
                    select(current[std::clamp(highlighted, 0, int(current.size()) - 1)]);
                    return true;
                }
                const bool done = line->commitPending();
                refresh();
                return done;
            };
            o.onRemoveChip = [line](int index) { line->removeChipAt(index); };
            auto* field = new RecipientField(line, o, host);
            fields << field;
            column->addWidget(field);
        }
        suggestions = new ContactSuggestions([this](MailContact c) { select(c); }, host);
        column->addWidget(suggestions);
        column->addStretch();
        refresh();
    }

    // contact may be an element of current, so it must not be read once refresh() has replaced
    // that list.
    void select(const MailContact& contact)
    {
        if (!active)
            return;
        active->addChip(contact.address());
        active->setText({});
        highlighted = 0;
        active->requestFocus();
        refresh();
    }

    // Reads all three lines and the list, so the constructor calls it only after they exist. An
    // empty query hides the matches, but loading or an error still shows the list.
    void refresh()
    {
        const QString query = active ? active->text().trimmed().toLower() : QString();
        current = matchContacts(contacts, query, {lines[0], lines[1], lines[2]});
        suggestions->setInputs({current, highlighted, loading, error});
        suggestions->setVisible((!query.isEmpty() && !current.isEmpty()) || loading || error);
    }

    QObject guard;  // the connections to this rig end with it
    QList<MailContact> contacts;
    QList<RecipientLine*> lines;
    QList<RecipientField*> fields;
    ContactSuggestions* suggestions;
    QList<MailContact> current;
    RecipientLine* active = nullptr;
    int highlighted = 0;
    bool loading = false;
    std::optional<QString> error;
};
