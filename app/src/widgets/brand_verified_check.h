#pragma once

#include <QString>
#include <QWidget>

class QPainter;

// The tick beside a sender whose brand logo is verified: nothing unless
// enabled and the logo of the sender's domain is verified; then a rounded
// blue badge of `size` after a gap of 0.3 × size.
class BrandVerifiedCheck : public QWidget
{
    Q_OBJECT

public:
    BrandVerifiedCheck(QString email, bool enabled, double size, QWidget* parent = nullptr);

    bool isShown() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static void paintBadge(QPainter& painter, const QRectF& rect);
    // Whether the badge shows for this sender (enabled: the message passed DMARC).
    static bool isVerified(const QString& email, bool enabled);
    static QString toolTipFor(const QString& email);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QString m_email;
    bool m_enabled;
    double m_size;
};
