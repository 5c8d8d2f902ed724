#include "email_body_metrics.h"

#include <algorithm>
#include <cmath>

double desktopEmailBodyWidth(double windowWidth)
{
    return std::max(240.0, std::clamp(windowWidth - 80.0, 0.0, 980.0) - 40.0);
}

double maxEmailViewHeight(double devicePixelRatio)
{
    return std::min(30000.0, std::floor(16384.0 / devicePixelRatio) - 2.0);
}
