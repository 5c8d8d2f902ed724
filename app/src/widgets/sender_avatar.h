#pragma once

#include <QString>
#include <QWidget>

class QPainter;

// The sender of a message: contact photo, else the brand logo of the
// sender's domain (when allowed), else a coloured initial. It takes exactly
// `size`, at the start of its slot, centred vertically.
class SenderAvatar : public QWidget
{
    Q_OBJECT

public:
    enum class Content { initial, photo, logo };

    SenderAvatar(QString name, QString email, bool logo, double size, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    double avatarSize() const { return m_size; }
    Content content() const { return contentFor(m_email, m_logo, m_size); }

    // What the avatar shows for these inputs now.
    static Content contentFor(const QString& email, bool logo, double size);
    // Paints the avatar into the square `rect` (delegates paint rows with it).
    static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QString& email, bool logo);
    static void paintInitial(QPainter& painter, const QRectF& rect, const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateKey();

    QString m_name;
    QString m_email;
    bool m_logo;
    double m_size;
};
