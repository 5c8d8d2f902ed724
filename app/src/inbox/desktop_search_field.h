#pragma once

#include "models/search_token.h"

#include <QFont>
#include <QLineEdit>

#include <functional>

class GlyphButton;
class PaintedText;
class SearchTokenChip;

// The inbox toolbar's search field. It is editing while it has the focus or
// while a search is active. Not editing, it shows the folder title and the
// account text in place of its hint, and takes no pointer input (search is
// entered by key or through the rail). Editing, it shows a magnifier and the
// chips before the text, the hint "Search all mail", and while a search is
// active a clear button at its end.
class DesktopSearchField : public QLineEdit
{
    Q_OBJECT

public:
    static constexpr double kGlyph = 16;
    static constexpr int kGlyphGap = 8;
    static constexpr int kMinPrefix = 28;
    static constexpr int kClearWidth = 30;

    explicit DesktopSearchField(QWidget* parent = nullptr);

    // Sees every key press and auto-repeat first; true: handled, the field
    // does nothing more with it. Escape that the hook leaves runs escapePressed.
    void setKeyHook(std::function<bool(QKeyEvent*)> hook);
    // Setting the same values again neither repaints nor relayouts.
    void setTitle(const QString& folderName, const QString& accountText);
    void setSearch(bool active, const QList<SearchToken>& tokens);

    bool isEditing() const;
    const QString& folderName() const { return m_folderName; }
    const QString& accountText() const { return m_accountText; }
    // The account text as the title shows it (cut to the room left).
    QString shownAccountText() const;
    PaintedText* folderTitle() const { return m_folderTitle; }
    PaintedText* accountTitle() const { return m_accountTitle; }
    QList<SearchTokenChip*> chips() const { return m_chips; }
    GlyphButton* clearButton() const { return m_clear; }

    QSize sizeHint() const override;

signals:
    void removeTokenRequested(SearchToken token);
    void clearSearchRequested();
    void escapePressed();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColors();
    void applyMode();
    void placeChildren();
    int prefixWidth() const;

    std::function<bool(QKeyEvent*)> m_keyHook;
    QString m_folderName;
    QString m_accountText;
    bool m_searchActive = false;
    QList<SearchToken> m_tokens;
    QList<SearchTokenChip*> m_chips;
    GlyphButton* m_clear;
    PaintedText* m_folderTitle;
    PaintedText* m_accountTitle;
    QFont m_hintFont;
    bool m_editing = false;
};
