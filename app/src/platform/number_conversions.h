#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>
#include <optional>

// A JSON number from a server or a file as an integer, cut towards zero; none
// when it is not finite or beyond the integer type (converting such a double
// is undefined behaviour).
template<typename Int = qint64>
std::optional<Int> truncatedInteger(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double cut = std::trunc(value);
    // The bounds are powers of two, exact as doubles.
    const double low = double(std::numeric_limits<Int>::min());
    const double high = -low;  // one past the largest value
    if (cut < low || cut >= high)
        return std::nullopt;
    return Int(cut);
}

class QString;

// `n` in decimal with "," between groups of three digits from the right; a
// negative number is "-" and its grouped absolute value.
QString thousands(qint64 n);
