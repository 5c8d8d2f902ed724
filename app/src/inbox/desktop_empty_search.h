#pragma once

#include <QWidget>

#include <optional>

class LabelButton;
class PaintedIcon;
class PaintedText;

// What the inbox shows for a search without results: "Searching all mail…"
// while the search runs, else why nothing shows and a "Clear search" button.
class DesktopEmptySearch : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopEmptySearch(QWidget* parent = nullptr);

    // Setting the same values again neither repaints nor relayouts.
    void setInputs(const QString& label, bool searching, const std::optional<QString>& error);

    PaintedText* title() const { return m_title; }
    PaintedText* errorText() const { return m_error; }

signals:
    void clearRequested();

private:
    QString m_label;
    bool m_searching = false;
    std::optional<QString> m_errorValue;
    bool m_set = false;
    PaintedText* m_searchingText;
    QWidget* m_result;
    PaintedIcon* m_noMatch;
    PaintedIcon* m_failed;
    PaintedText* m_title;
    QWidget* m_errorSlot;
    PaintedText* m_error;
};
