#pragma once

#include <QAbstractButton>
#include <QWidget>

struct MailPalette;
class QPainter;

// One palette as a miniature inbox in its own colours, with its name under it.
// A click applies the palette at once and stores it in the background.
class ThemePreview : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr double kRatio = 1.36;
    static constexpr QSizeF kMiniature{170, 125};

    explicit ThemePreview(const MailPalette& palette, QWidget* parent = nullptr);

    const MailPalette& palette() const { return *m_palette; }
    bool isSelected() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The miniature inbox of `p` in a box of 170 × 125 at the painter's origin.
    static void paintMiniature(QPainter& painter, const MailPalette& p, bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const MailPalette* m_palette;
};

// The row of palette previews in the settings: light palettes first, then
// the others, sharing the width with 12 px between them. Follows every
// palette change.
class ThemePreviews : public QWidget
{
    Q_OBJECT

public:
    explicit ThemePreviews(QWidget* parent = nullptr);

    QList<ThemePreview*> previews() const { return m_previews; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QList<ThemePreview*> m_previews;
};
