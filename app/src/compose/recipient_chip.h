#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class GlyphButton;

// One committed recipient: its label (cut with an ellipsis) and a cross that removes it.
class RecipientChip : public QWidget
{
    Q_OBJECT

public:
    RecipientChip(QString address, std::optional<QString> name, bool compact, std::function<void()> onRemove,
                  QWidget* parent = nullptr);

    const QString& address() const { return m_address; }
    // The display name when given, else the name in "Name <address>", else the whole text.
    const QString& label() const { return m_label; }
    // The bare address when the text holds one in angle brackets, else the whole text.
    QString tooltipText() const { return toolTip(); }
    GlyphButton* removeButton() const { return m_remove; }
    bool isCompact() const { return m_compact; }

    static QString labelFor(const QString& address);
    static QString bareAddressFor(const QString& address);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_address;
    QString m_label;
    bool m_compact;
    QFont m_font;
    GlyphButton* m_remove;
};
