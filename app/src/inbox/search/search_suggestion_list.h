#pragma once

#include "inbox/search/search_suggestions.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

// The floating card of search suggestions under the search field: one row
// per suggestion (glyph, title, muted detail), the highlighted one marked,
// and on the desktop a last hint line. It takes no keyboard focus, so a
// click in it leaves the focus in the search field.
class SearchSuggestionList : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kRadius = 10;
    static constexpr int kShadow = 8;  // room around the card for its shadow
    static constexpr int kPadY = 5;
    static constexpr int kRowPadX = 14;
    static constexpr int kRowPadY = 8;
    static constexpr double kGlyph = 16;
    static inline const QString kHint = QStringLiteral("↑↓ to choose · Enter to add · Enter on its own searches");

    explicit SearchSuggestionList(QWidget* parent = nullptr);

    // Setting the same values again neither repaints nor relayouts.
    void setInputs(QList<SearchSuggestion> suggestions, int highlighted, bool hint);
    const QList<SearchSuggestion>& suggestions() const { return m_suggestions; }
    int highlighted() const { return m_highlighted; }
    bool showsHint() const { return m_hint; }

    // "search-suggestion-" and the row's title.
    QString rowKey(int index) const;
    // The row's rectangle in this widget; the card is inset by kShadow.
    QRect rowRect(int index) const;
    QRect cardRect() const;
    int rowHeight() const;

    QSize sizeHint() const override;

signals:
    void selected(SearchSuggestion suggestion);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int rowAt(const QPoint& pos) const;
    int hintHeight() const;

    QList<SearchSuggestion> m_suggestions;
    // The shadow and card background, kept for one size and pair of colours.
    QPixmap m_card;
    QColor m_cardScrim;
    QColor m_cardSurface;
    int m_highlighted = -1;
    bool m_hint = false;
    int m_hovered = -1;
    int m_pressed = -1;
    QFont m_titleFont;
    QFont m_detailFont;
    QFont m_hintFont;
};

// Keeps a panel under a child widget: the panel's card starts at the child's
// lower-left corner plus `offset`, as wide as the window less the offset's
// horizontal part and 16 px, at most `maxWidth`. The panel is a child of
// `layer`, so it floats over what lies below the child.
class SearchSuggestionsAnchor : public QObject
{
    Q_OBJECT

public:
    SearchSuggestionsAnchor(QWidget* child, SearchSuggestionList* panel, QWidget* layer, QPoint offset,
                            int maxWidth, QObject* parent = nullptr);

    // The card's width for a window `windowWidth` wide.
    static int panelWidth(int windowWidth, QPoint offset, int maxWidth);
    // Places the panel, shown only with suggestions and while the child is on screen.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_child;
    QPointer<SearchSuggestionList> m_panel;
    QPointer<QWidget> m_layer;
    QPoint m_offset;
    int m_maxWidth;
};
