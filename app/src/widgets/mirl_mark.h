#pragma once

#include <QPixmap>
#include <QWidget>

// The application's icon picture in a rounded square (corner radius 0.24 of its side).
class MirlMark : public QWidget
{
    Q_OBJECT

public:
    // The picture shipped with the application (the host's icon too).
    static constexpr const char* assetPath = ":/branding/mirl-mail-app-icon.svg";

    explicit MirlMark(double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // The mark drawn at `size` logical pixels for the given pixel ratio.
    static QPixmap pixmap(int size, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    QPixmap m_cache;  // drawn once per size and pixel ratio
};
