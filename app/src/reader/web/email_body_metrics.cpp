/*
 * Works out, by arithmetic alone and with no stored state, how wide a message body is laid out and
 * how tall its view may get.
 */
#include "email_body_metrics.h"

#include "platform/form_factor.h"

#include <algorithm>
#include <cmath>

double desktopEmailBodyWidth(double windowWidth)
{
    // A 1200 wide window gives 1120, capped to 980, less 40: 940. A 300 wide one gives 180, raised
    // to 240.
    return std::max(240.0, std::clamp(windowWidth - 80.0, 0.0, 980.0) - 40.0);
}

double phoneEmailBodyWidth(double windowWidth)
{
    return std::max(240.0, windowWidth - 40.0);
}

double emailBodyWidth(double windowWidth)
{
    return isPhoneForm() ? phoneEmailBodyWidth(windowWidth) : desktopEmailBodyWidth(windowWidth);
}

double maxEmailViewHeight(double devicePixelRatio)
{
    return std::min(30000.0, std::floor(16384.0 / devicePixelRatio) - 2.0);
}
