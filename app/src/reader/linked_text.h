#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

// The plain-text body of a message as selectable text in which web and
// e-mail addresses are underlined in the link colour and open on a click.
class LinkedText : public QWidget
{
    Q_OBJECT

public:
    using ColorFunction = QColor (*)();

    struct Run
    {
        QString text;
        bool link = false;
    };

    // `lineHeight` is a multiple of `pixelSize`.
    LinkedText(QString text, double pixelSize, double lineHeight, ColorFunction color, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // The plain and link runs of the text, in order.
    const QList<Run>& runs() const { return m_runs; }
    // The number of link runs (one click target each).
    int linkCount() const { return int(m_targets.size()); }
    QLabel* label() const { return m_label; }

    // Opens the link run with this number (0 = first link) as a click does.
    void openLinkAt(int linkIndex);

    // Splits a text into plain and link runs.
    static QList<Run> splitRuns(const QString& text);

private:
    void rebuild();

    QString m_text;
    double m_pixelSize;
    double m_lineHeight;
    ColorFunction m_color;
    QList<Run> m_runs;
    QList<std::optional<QUrl>> m_targets;
    QLabel* m_label;
};

// Where a link run goes: its own http(s) URL, "https://" before a "www."
// text, else a mailto URL of the address; none when it does not parse.
std::optional<QUrl> linkTarget(const QString& linkText);
