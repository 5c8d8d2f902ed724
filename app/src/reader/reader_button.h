#pragma once

#include "widgets/painted_icon.h"

#include <QAbstractButton>
#include <QFont>

#include <functional>

// A reader button with a glyph before its label: outlined (the reply row's
// Reply and Forward) or plain (the reader toolbar). It can take the keyboard
// focus by Tab, and then shows the accent fill. Without an operation it is
// shown greyed and does nothing.
class ReaderButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Kind { outlined, toolbar };

    ReaderButton(PaintedIcon::PaintFunction glyph, const QString& label, const QString& tooltip,
                 std::function<void()> operation, Kind kind = Kind::outlined, QWidget* parent = nullptr);

    void setOperation(std::function<void()> operation);
    void setLabel(const QString& label);
    const QFont& labelFont() const { return m_font; }
    // The colour of glyph and label now (focus look or text).
    QColor foreground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    PaintedIcon::PaintFunction m_glyph;
    Kind m_kind;
    std::function<void()> m_operation;
    QFont m_font;
    double m_glyphSize;
    int m_gap;
    QMargins m_padding;
    bool m_hovered = false;
};
