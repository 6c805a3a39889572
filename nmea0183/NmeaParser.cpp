#include "nmea0183/NmeaParser.h"

std::vector<sentenceType_t> NmeaParser::GetSentenceTypes()
{
    return NmeaSentenceTypes::Handled();
}
