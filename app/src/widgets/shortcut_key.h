#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

// A key cap showing a key text written in Apple notation as the running
// platform spells it (platformKeys): strong when highlighted, else dim.
class ShortcutKey : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kTextSize = 11.5;
    static constexpr int kPaddingX = 7;
    static constexpr int kPaddingY = 4;
    static constexpr double kRadius = 6;

    ShortcutKey(QString label, bool highlighted, QWidget* parent = nullptr);

    // Setting the same values again neither repaints nor relayouts.
    void setLabel(const QString& label);
    void setHighlighted(bool highlighted);
    const QString& label() const { return m_label; }
    // What the cap shows.
    const QString& shownText() const { return m_shown; }
    bool isHighlighted() const { return m_highlighted; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The cap's colours: background, border and text.
    struct Colors
    {
        QColor background;
        QColor border;
        QColor text;
    };
    static Colors colorsFor(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_shown;
    bool m_highlighted;
    QFont m_font;
};
