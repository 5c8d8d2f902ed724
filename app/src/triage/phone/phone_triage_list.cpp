/*
 * Keeps a scrolling column of swipe cards in step with a list of triage groups. setGroups()
 * matches groups to existing cards by key, so a card survives an update and only its content and
 * place change. The layout holds the cards in group order followed by a stretch, and m_cards keeps
 * the same order for lookups and repaints.
 */
#include "phone_triage_list.h"

#include "finger_scroll.h"

#include "theme/mail_colors.h"
#include "widgets/thin_scroll_bar.h"

#include <QHash>
#include <QScrollBar>
#include <QVBoxLayout>

PhoneTriageList::PhoneTriageList(Clock& clock, SwipeCard::Action swipeLeft, SwipeCard::Action swipeRight,
                                 std::function<void(TriageGroup)> tap, QWidget* parent)
    : QScrollArea(parent),
      m_clock(clock),
      m_swipeLeft(std::move(swipeLeft)),
      m_swipeRight(std::move(swipeRight)),
      m_tap(std::move(tap))
{
    setObjectName(QStringLiteral("triage-groups"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("triage-cards"));
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_layout->setSpacing(kSpacing);
    // The stretch stays the last layout item, because setGroups() inserts cards at indexes before
    // it; it keeps a short list at the top.
    m_layout->addStretch(1);
    setWidget(m_column);
    // Cards scroll the list themselves; this covers the gaps between them.
    new FingerScroll(this);
    applyColours();
}

void PhoneTriageList::applyColours()
{
    const QString background = MailColors::background().name(QColor::HexArgb);
    setStyleSheet(QStringLiteral("QScrollArea { background: %1; } QWidget#triage-cards { background: %1; }")
                      .arg(background));
    styleThinScrollBar(verticalScrollBar());
    for (SwipeCard* c : std::as_const(m_cards))
        c->update();
}

void PhoneTriageList::setGroups(const QList<TriageGroup>& groups, const QList<QList<QRgb>>& accountDots)
{
    QHash<QString, SwipeCard*> byKey;
    for (SwipeCard* c : std::as_const(m_cards))
        byKey.insert(c->group().key(), c);
    QList<SwipeCard*> next;
    for (int i = 0; i < groups.size(); ++i) {
        const TriageGroup& g = groups.at(i);
        // value() gives an empty list when there are fewer dot lists than groups.
        const QList<QRgb> dots = accountDots.value(i);
        // take() removes the match, so whatever is left in byKey after the loop belongs to groups
        // that are gone; a key without a card gives null and gets a new one.
        SwipeCard* c = byKey.take(g.key());
        if (c)
            c->setGroup(g, dots);
        else
            c = new SwipeCard(g, dots, m_clock, m_swipeLeft, m_swipeRight, m_tap, m_column);
        next.append(c);
    }
    // Groups that left: their cards go, even one still waiting for its action.
    for (SwipeCard* gone : std::as_const(byKey)) {
        // Retired before it leaves the layout, and deleted only once control is back in the event
        // loop, as this update may have been set off from the card itself.
        gone->retire();
        m_layout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    for (int i = 0; i < next.size(); ++i) {
        SwipeCard* c = next.at(i);
        // Positions before i are already settled. With cards A, B, C and new groups C, A, B has
        // been removed above; C is found at 1 and moved to 0, which leaves A at 1 with nothing to
        // do. A new card has index -1 and so is always inserted.
        if (m_layout->indexOf(c) != i) {
            m_layout->removeWidget(c);
            m_layout->insertWidget(i, c);
        }
        c->show();
    }
    m_cards = next;
}

SwipeCard* PhoneTriageList::card(const QString& groupKey) const
{
    // Returns null for an unknown key; a card found here stays valid only until a setGroups() call
    // without its group.
    for (SwipeCard* c : m_cards)
        if (c->group().key() == groupKey)
            return c;
    return nullptr;
}

QList<SwipeCard*> PhoneTriageList::cards() const
{
    return m_cards;
}
