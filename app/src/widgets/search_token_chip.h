#pragma once

#include "models/search_token.h"

#include <QFont>
#include <QWidget>

class GlyphButton;

// One chip of the search field: the token's label (cut with an ellipsis
// beyond 180 px) and a cross that asks to remove the token. The chip itself
// takes no clicks.
class SearchTokenChip : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMaxLabelWidth = 180;
    static constexpr int kGapAfter = 5;  // the space a row of chips leaves after each

    explicit SearchTokenChip(SearchToken token, QWidget* parent = nullptr);

    const SearchToken& token() const { return m_token; }
    GlyphButton* removeButton() const { return m_remove; }
    // The label as shown, possibly cut.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void removeRequested(SearchToken token);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double labelWidth() const;

    SearchToken m_token;
    QFont m_font;
    GlyphButton* m_remove;
};
