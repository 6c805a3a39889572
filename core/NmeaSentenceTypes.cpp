#include "core/NmeaSentenceTypes.h"

const std::vector<sentenceType_t>& NmeaSentenceTypes::Handled()
{
    // Built on first use, so a caller's static initialiser can read it too.
    static const std::vector<sentenceType_t> handledSentenceTypes = {
        {"NON", NON, "", false},
        {"GGA", GGA, "Global Positioning Fix data", false},
        {"GLL", GLL, "Geographic Position Latitude / Longitude", false},
        {"HDG", HDG, "Heading - Deviation & Variation", false},
        {"HDM", HDM, "Heading - Magnetic", false},
        {"HDT", HDT, "Heading - True", false},
        {"ROT", ROT, "Rate Of Turn (deg/min)", false},
        {"VTG", VTG, "Track made good - ground speed (COG SOG)", false},
        {"ZDA", ZDA, "Time and Date", false},
    };
    return handledSentenceTypes;
}
