#pragma once

#include <QWidget>

class PaintedIcon;
class PaintedText;

// The view of an empty folder other than the Inbox: "Nothing in " and its name.
class EmptyFolder : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyFolder(QWidget* parent = nullptr);

    // Setting the same name again neither repaints nor relayouts.
    void setFolderName(const QString& name);
    PaintedText* text() const { return m_text; }

private:
    PaintedIcon* m_glyph;
    PaintedText* m_text;
};
