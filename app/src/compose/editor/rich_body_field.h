#pragma once

#include "body_key_binding.h"
#include "rich_body_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QTextEdit>

class QTextCharFormat;

// The editable body field of a composer over a RichBodyController. The
// controller is the source of truth: the field's own edits (typing, paste,
// drops) go into it as new values, and the document shows its text, formats
// and images. Pasted and dropped content arrives as plain text only.
class RichBodyField : public QTextEdit
{
    Q_OBJECT

public:
    explicit RichBodyField(RichBodyController* controller, QWidget* parent = nullptr);

    RichBodyController* controller() const { return m_controller; }
    // Bindings checked before the field's own keys (format keys, paste).
    void addBindings(const BodyKeyBindings& bindings);
    // Line height as a multiple of the font size (the toolkit's own when not set).
    void setLineHeight(double factor);

    // Field undo and redo: earlier texts and selections go back in through the controller.
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    void undoEdit();
    void redoEdit();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    QString documentText() const;
    void documentChanged(int position, int removed, int added);
    void documentEdited();
    void cursorMoved();
    void render();
    void applyColors();
    void applyLineHeight();
    void markDirty(int start, int end);
    void spliceShown(const QString& now);
    QTextCharFormat charFormatFor(const CharFormat& format);
    // Decodes an inline picture off the UI thread, then puts it in place of
    // the empty box that stands in meanwhile.
    QCoro::Task<> showInlineImage(QUrl url, QByteArray bytes, QSizeF size, qreal dpr);
    void remember(const RichBodyValue& before, const RichBodyValue& after);

    QPointer<RichBodyController> m_controller;
    BodyKeyBindings m_bindings;
    // What the document holds: its text and the formats drawn on it, with
    // [m_dirtyStart, m_dirtyEnd) not known to match.
    QString m_shownText;
    QList<CharFormat> m_shown;
    int m_dirtyStart = 0;
    int m_dirtyEnd = 0;
    // Where the field's own edit put new characters since the last sync: the
    // texts' common ends cannot tell a retyped character from the old one.
    int m_editStart = -1;
    int m_editEnd = -1;
    bool m_rendering = false;
    bool m_allDirty = true;
    QList<RichBodyValue> m_undo;
    QList<RichBodyValue> m_redo;
    bool m_typingRun = false;
    int m_typedCaret = -1;
    double m_lineHeight = 0;
};
