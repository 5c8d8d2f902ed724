/*
 * Hands each impact synchronously to one function held in a local static, on the calling thread.
 */
#include "haptics.h"

namespace {

std::function<void(HapticImpact)>& receiver()
{
    static std::function<void(HapticImpact)> r;
    return r;
}

}  // namespace

void hapticFeedback(HapticImpact impact)
{
    if (receiver())
        receiver()(impact);
}

void setHapticReceiver(std::function<void(HapticImpact)> r) { receiver() = std::move(r); }
