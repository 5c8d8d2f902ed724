#pragma once

#include <functional>

// The platform's impact feedback. Linux desktops and phones have no haptics
// API of their own, so the pulse goes to whatever a host or test installs;
// without one it does nothing.
enum class HapticImpact { light, medium, heavy };

void hapticFeedback(HapticImpact impact);
// Installs the receiver of every pulse (an empty one removes it).
void setHapticReceiver(std::function<void(HapticImpact)> receiver);
