/*
 * Keeps each formatter hook as an atomic function pointer, empty until the application sets it,
 * and hands the current one to any reader.
 */
#include "core/ValueTextHooks.h"

#include <atomic>

namespace {
std::atomic<ValueTextHooks::CoordinateText> degreesText{nullptr};
std::atomic<ValueTextHooks::CoordinateText> nmeaText{nullptr};
std::atomic<ValueTextHooks::ChannelText> channelText{nullptr};
}  // namespace

void ValueTextHooks::SetCoordinateTexts(CoordinateText degrees, CoordinateText nmea)
{
    // Stored one after the other, so a reader in between can get the new degrees hook with the old
    // NMEA hook.
    degreesText.store(degrees);
    nmeaText.store(nmea);
}

void ValueTextHooks::SetChannelText(ChannelText channel)
{
    channelText.store(channel);
}

ValueTextHooks::CoordinateText ValueTextHooks::GetDegreesText()
{
    return degreesText.load();
}

ValueTextHooks::CoordinateText ValueTextHooks::GetNmeaText()
{
    return nmeaText.load();
}

ValueTextHooks::ChannelText ValueTextHooks::GetChannelText()
{
    return channelText.load();
}
