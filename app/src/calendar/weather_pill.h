#pragma once

#include "calendar/weather.h"

#include <QColor>
#include <QWidget>

// What the sky symbol is drawn from; a new one repaints only when it differs.
struct SkyLook
{
    WeatherKind kind = WeatherKind::clear;
    bool isDay = true;
    QColor line;
    QColor fill;

    bool operator==(const SkyLook& other) const = default;
};

// The painted sky symbol of a reading in a square of side `size`, lines in
// the palette's muted text colour over its selected-row colour.
class WeatherIcon : public QWidget
{
    Q_OBJECT

public:
    WeatherIcon(const Weather& weather, double size, QWidget* parent = nullptr);

    void setWeather(const Weather& weather);
    const SkyLook& look() const { return m_look; }
    double side() const { return m_side; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setLook(SkyLook look);

    double m_side;
    SkyLook m_look;
};

// The current weather as a capsule: sky symbol and temperature, the reading
// in words as its tooltip. `size` is the temperature's font size and scales
// the whole pill. Takes no space until the first reading arrives.
class WeatherPill : public QWidget
{
    Q_OBJECT

public:
    explicit WeatherPill(double size, QWidget* parent = nullptr, CurrentWeather& source = currentWeather());

    double fontSize() const { return m_size; }
    // The reading shown; none before the first.
    const std::optional<Weather>& shown() const { return m_shown; }
    WeatherIcon* icon() const { return m_icon; }
    QString degreesText() const { return m_shown ? m_shown->degrees() : QString(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void followPalette();
    QRectF textRect() const;
    QSizeF exactSize() const;

    CurrentWeather& m_source;
    double m_size;
    std::optional<Weather> m_shown;
    WeatherIcon* m_icon = nullptr;
    QColor m_capsule;
    QColor m_text;
};
