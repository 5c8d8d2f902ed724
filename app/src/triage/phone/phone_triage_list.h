#pragma once

#include "swipe_card.h"

#include <QScrollArea>

class QVBoxLayout;

// The phone's column of triage cards, one per group in the session's order.
// Cards are kept by group key across changes, so a card being dragged or
// waiting for its action stays where it is while a scan adds groups.
class PhoneTriageList : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kMargin = 12;
    static constexpr int kSpacing = 8;

    PhoneTriageList(Clock& clock, SwipeCard::Action swipeLeft, SwipeCard::Action swipeRight,
                    std::function<void(TriageGroup)> tap, QWidget* parent = nullptr);

    void setGroups(const QList<TriageGroup>& groups, const QList<QList<QRgb>>& accountDots);
    SwipeCard* card(const QString& groupKey) const;
    // The cards shown, top to bottom.
    QList<SwipeCard*> cards() const;
    void applyColours();

private:
    Clock& m_clock;
    SwipeCard::Action m_swipeLeft;
    SwipeCard::Action m_swipeRight;
    std::function<void(TriageGroup)> m_tap;
    QWidget* m_column;
    QVBoxLayout* m_layout;
    QList<SwipeCard*> m_cards;
};
