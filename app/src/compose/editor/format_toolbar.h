#pragma once

#include "rich_body_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>

class GlyphButton;

// The format tools of a composer's body: bold, italic, underline, bulleted
// and numbered list, and link, each showing whether it applies at the
// selection. The tools take no focus, so the body keeps its selection.
class FormatToolbar : public QScrollArea
{
    Q_OBJECT

public:
    explicit FormatToolbar(RichBodyController* controller, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The link tool: removes the link under the selection, or asks for an
    // address and links the selection (or inserts it at the caret).
    QCoro::Task<> editLink();
    int barHeight() const;
    void refresh();
    void removeLink();
    GlyphButton* addTool(void (*glyph)(QPainter&, double, const QColor&), const QString& hint, const QString& key);

    QPointer<RichBodyController> m_controller;
    QWidget* m_row;
    GlyphButton* m_bold;
    GlyphButton* m_italic;
    GlyphButton* m_underline;
    GlyphButton* m_bullets;
    GlyphButton* m_numbers;
    GlyphButton* m_link;
};
