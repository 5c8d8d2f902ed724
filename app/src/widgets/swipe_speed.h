#pragma once

#include <QList>
#include <QtGlobal>

// The speed of a one-direction swipe at its release, from the moves of its
// last 100 ms (the oldest sample still inside, or the one just before it).
class SwipeSpeed
{
public:
    static constexpr qint64 kWindowMicros = 100'000;

    void clear() { m_samples.clear(); }
    void add(qint64 micros, double x)
    {
        if (!m_samples.isEmpty() && m_samples.last().micros == micros && m_samples.last().x == x)
            return;
        m_samples.append({micros, x});
        while (m_samples.size() > 2 && micros - m_samples.at(1).micros > kWindowMicros)
            m_samples.removeFirst();
    }
    // Pixels per second; 0 with fewer than two moves.
    double speed() const
    {
        if (m_samples.size() < 2)
            return 0;
        const qint64 elapsed = m_samples.last().micros - m_samples.first().micros;
        if (elapsed <= 0)
            return 0;
        return (m_samples.last().x - m_samples.first().x) * 1e6 / double(elapsed);
    }

private:
    struct Sample
    {
        qint64 micros;
        double x;
    };
    QList<Sample> m_samples;
};
