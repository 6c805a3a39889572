#pragma once
#include <string>

// Display texts of values whose formatters belong to folders above core:
// coordinates (sensors/) and Fastnet channels (fastnet/). Core owns the hooks
// so that it links nothing above it; the application object fills them at
// start-up. An empty hook leaves the value as a plain number.
//
// Threads: set before the components are built (or by a test); read by any
// thread that turns a value into text. Each hook is one atomic pointer.
class ValueTextHooks {
public:
    // A latitude (true) or longitude (false), in decimal degrees or in the
    // NMEA 0183 form dddmm.mmmm.
    using CoordinateText = std::string (*)(double value, bool latitude);
    // A raw Fastnet channel value as the sending node formats that channel.
    using ChannelText = std::string (*)(int channel, unsigned char node, int raw);

    // nullptr empties a hook.
    static void SetCoordinateTexts(CoordinateText degrees, CoordinateText nmea);
    static void SetChannelText(ChannelText channel);

    static CoordinateText GetDegreesText();
    static CoordinateText GetNmeaText();
    static ChannelText GetChannelText();
};
