#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

// A stretch of an event's description or place: plain, or a link.
struct LinkRun
{
    QString text;
    std::optional<QUrl> link;

    bool operator==(const LinkRun& o) const { return text == o.text && link == o.link; }
};

// The plain text of an HTML description: line breaks kept, tags dropped,
// the common entities undone.
QString plainDescription(const QString& text);
// The runs of a description or place: anchors and bare web addresses are links.
QList<LinkRun> linkRuns(const QString& text);

// Selectable text with clickable links for an event's place or description.
// A place that holds no link and is not a meeting word links to a map search.
// A place opens only web links; a description opens what openLink allows.
// Hovering a link shows where it really goes.
class EventLinkedText : public QWidget
{
    Q_OBJECT

public:
    EventLinkedText(QString text, double pixelSize, double lineHeight, QColor color, bool place,
                    QWidget* parent = nullptr);

    const QList<LinkRun>& runs() const { return m_runs; }
    QLabel* label() const { return m_label; }
    // What a click on the link with this number (0 = first) opens; none when nothing would.
    std::optional<QUrl> targetOf(int linkIndex) const;
    // Opens the link run with this number as a click does.
    void openLinkAt(int linkIndex);

private:
    QList<LinkRun> m_runs;
    QList<QUrl> m_targets;
    bool m_place;
    QLabel* m_label;
};
