/*
 * Writes a 64-bit integer in decimal with thousands separators.
 */
#include "number_conversions.h"

#include <QString>

QString thousands(qint64 n)
{
    // Unsigned arithmetic: the most negative value has no positive counterpart.
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const QString digits = QString::number(magnitude);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (n < 0)
        out += QLatin1Char('-');
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The digits still to come decide: in 1234567 six remain at i = 1 and three at i = 4.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits.at(i);
    }
    return out;
}
