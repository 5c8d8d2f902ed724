#pragma once

#include <QCoroTask>
#include <QWidget>

#include <optional>

struct MailPalette;
class PaintedText;

// Opens the theme dialog over the navigator of `context`. Moving over a row
// previews its palette in the whole program; choosing keeps and stores it,
// dismissing restores the palette in force before. Completes when the dialog
// has closed and, after a choice, when the id is stored.
QCoro::Task<> showThemePicker(QWidget* context);

// One row of the theme dialog: the palette's name and five swatches of its colours.
class ThemeRow : public QWidget
{
    Q_OBJECT

public:
    ThemeRow(const MailPalette& palette, int index, QWidget* parent = nullptr);

    const MailPalette& palette() const { return *m_palette; }
    void setHighlighted(bool on);
    bool isHighlighted() const { return m_highlighted; }
    QSize sizeHint() const override { return {436, 46}; }

signals:
    void hovered(int index);
    void chosen(int index);

protected:
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const MailPalette* m_palette;
    int m_index;
    bool m_highlighted = false;
    bool m_pressed = false;
};

// The content of the theme dialog. It fills the overlay and draws its card
// 460 wide, centred, at 0.52 of the way from the middle to the top; a click
// beside the card dismisses it.
class ThemePicker : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCardWidth = 460;
    static constexpr double kVerticalAlignment = -0.52;

    explicit ThemePicker(QWidget* parent = nullptr);

    int highlighted() const { return m_highlighted; }
    void highlight(int index);
    // Closes the dialog with the row at `index` (the highlighted one when absent).
    void choose(std::optional<int> index = std::nullopt);
    QWidget* card() const { return m_card; }
    QList<ThemeRow*> rows() const { return m_rows; }

    QSize sizeHint() const override { return {4096, 4096}; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeCard();

    QWidget* m_card;
    QList<ThemeRow*> m_rows;
    int m_highlighted = 0;
};
