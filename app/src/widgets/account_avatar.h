#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

struct MailAccount;
class QPainter;

// A signed-in account: its photo, else its initials, in a ring of its colour;
// with the badge flag a mint dot at the lower right (reaching 1 px past the
// right edge, so the widget is one pixel wider than `size` then).
class AccountAvatar : public QWidget
{
    Q_OBJECT

public:
    AccountAvatar(const MailAccount& account, double size, bool badge = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // True when the account's photo is what shows (it has loaded).
    bool showsPhoto() const;

    // Paints the avatar into the square `rect` (the dot may reach past it).
    static void paint(QPainter& painter, const QRectF& rect, const QString& initials, const QColor& accent,
                      const std::optional<QString>& pictureUrl, bool badge);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_initials;
    QColor m_accent;
    std::optional<QString> m_pictureUrl;
    double m_size;
    bool m_badge;
};
