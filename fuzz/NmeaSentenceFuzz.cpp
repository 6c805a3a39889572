// libFuzzer target for the NMEA 0183 sentence checks and parsers. The input,
// cut to 100 bytes, is one received sentence in a heap block of exactly its
// length (no NUL), so that any read past the length shows under ASan. It goes
// through the header and checksum checks (against an independent model of the
// checksum), the type lookup, every parser, the XDR reader and the field
// reader with each parser's template; what a successful parse returns must
// hold to the parsers' rules. Then it is written back with the checksum
// writer, whose result must pass the checks.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchHome.h"
#include "nmea0183/NmeaParser.h"
#include "nmea0183/NmeaUtility.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>

namespace {
constexpr std::size_t cMaxSentence = 100;

// The checksum rule, written out separately from the checker.
bool ModelChecksum(const char* text, int length)
{
    int star = -1;
    for (int i = length - 1; i >= 1; --i) {
        if (text[i] == '*') {
            star = i;
            break;
        }
    }
    const int digits = length - star - 1;
    if (star < 1 || digits < 1 || digits > 2) {
        return false;
    }
    char digitText[3] = {};
    for (int i = 0; i < digits; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[star + 1 + i]))) {
            return false;
        }
        digitText[i] = text[star + 1 + i];
    }
    const int stated = static_cast<int>(std::strtol(digitText, nullptr, 16));
    int computed = 0;
    for (int i = 1; i < length && text[i] != '*'; ++i) {
        computed ^= static_cast<unsigned char>(text[i]);
    }
    return stated == computed;
}

bool TimeOfDayInRange(const _nmeaTIME& time)
{
    return time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 60;
}

void RunParsers(const char* text, int length)
{
    NmeaGGA gga{};
    if (NmeaParser::ParseGGA(text, length, &gga)) {
        FUZZ_CHECK(TimeOfDayInRange(gga.time));
    }
    NmeaGLL gll{};
    if (NmeaParser::ParseGLL(text, length, &gll)) {
        FUZZ_CHECK(TimeOfDayInRange(gll.time));
    }
    NmeaVTG vtg{};
    if (NmeaParser::ParseVTG(text, length, &vtg)) {
        FUZZ_CHECK(vtg.trueLetter == 'T' && vtg.magneticLetter == 'M' && vtg.knotsLetter == 'N' &&
                   vtg.kmhLetter == 'K');
    }
    NmeaVHW vhw{};
    NmeaParser::ParseVHW(text, length, &vhw);
    NmeaHDG hdg{};
    NmeaParser::ParseHDG(text, length, &hdg);
    NmeaHDM hdm{};
    NmeaParser::ParseHDM(text, length, &hdm);
    NmeaHDT hdt{};
    if (NmeaParser::ParseHDT(text, length, &hdt)) {
        FUZZ_CHECK(!std::isinf(hdt.heading));
    }
    NmeaROT rot{};
    NmeaParser::ParseROT(text, length, &rot);
    NmeaTCF tcf{};
    NmeaParser::ParseTCF(text, length, &tcf);
    NmeaVWR vwr{};
    NmeaParser::ParseVWR(text, length, &vwr);
    NmeaZDA zda{};
    if (NmeaParser::ParseZDA(text, length, &zda)) {
        FUZZ_CHECK(std::isfinite(NmeaTime::GetTimeFromNMEA(zda.time)));
    }
    std::list<NmeaXDR> measurements;
    const bool anyMeasurement = NmeaParser::ParseXDR(text, length, measurements);
    FUZZ_CHECK(anyMeasurement == !measurements.empty());
    for (const auto& measurement : measurements) {
        FUZZ_CHECK(measurement.name.size() <= NmeaXDR::cMaxNameLength);
        FUZZ_CHECK(std::isfinite(measurement.value));
    }
}

// Each parser's template with targets of the right kinds; a text target of
// the parsers' size, on the heap so an overrun shows.
void RunTemplates(const char* text, int length)
{
    static const char* const templates[] = {
        "$??GGA,%s,%f,%C,%f,%C,%d,%d,%f,%f,%C,%f,%C,%f,%d*",
        "$??GLL,%f,%C,%f,%C,%s,%C,%C*",
        "$??VTG,%f,%C,%f,%C,%f,%C,%f,%C*",
        "$??VHW,%f,%c,%f,%c,%f,%c,%f,%c*",
        "$??HDG,%f,%f,%c,%f,%c*",
        "$??HDM,%f,%C*",
        "$??HDT,%f,%C*",
        "$??ROT,%f,%c*",
        "$?TCF,%f,%c,%f,%f,%f,%f*",
        "$??VW?,%f,%c,%f,%c,%f,%c,%f,%c*",
        "$??ZDA,%s,%d,%d,%d,%d,%d*",
        "%2d%2d%2d",
        "%2d%2d%2d.%d",
    };
    constexpr std::size_t cTextCapacity = 16;
    const auto textTarget = std::make_unique<char[]>(cTextCapacity);
    for (const char* format : templates) {
        // Targets in the order the letters of the template ask for them.
        double doubles[16] = {};
        int integers[16] = {};
        char letters[16] = {};
        NmeaScanTarget targets[16];
        std::size_t count = 0;
        std::size_t used[3] = {0, 0, 0};
        for (const char* f = format; *f != '\0' && count < 16; ++f) {
            if (*f != '%') {
                continue;
            }
            ++f;
            while (*f >= '0' && *f <= '9') {
                ++f;
            }
            switch (*f) {
            case 'f':
                targets[count++] = NmeaScanTarget(&doubles[used[0]++]);
                break;
            case 'd':
                targets[count++] = NmeaScanTarget(&integers[used[1]++]);
                break;
            case 'c':
            case 'C':
                targets[count++] = NmeaScanTarget(&letters[used[2]++]);
                break;
            case 's':
                targets[count++] = NmeaScanTarget(NmeaText(textTarget.get(), cTextCapacity));
                break;
            }
        }
        const auto read = NmeaUtility::ScanFields(text, length, format, targets, count);
        FUZZ_CHECK(read.count >= 0 && static_cast<std::size_t>(read.count) <= count);
        for (std::size_t i = 0; i < used[0]; ++i) {
            FUZZ_CHECK(std::isfinite(doubles[i]));
        }
    }
}

// The text written back through the checksum writer must pass the checks.
void RunWriter(const char* text, int length)
{
    if (length < 1 || text[0] != '$' || std::memchr(text, '*', static_cast<std::size_t>(length)) != nullptr ||
        std::memchr(text, '\0', static_cast<std::size_t>(length)) != nullptr) {
        return;
    }
    char buffer[128];
    const int written = NmeaUtility::nmea_printf(buffer, sizeof buffer, "%.*s", length, text);
    FUZZ_CHECK(written == length + 5);
    FUZZ_CHECK(buffer[written - 2] == '\r' && buffer[written - 1] == '\n');
    FUZZ_CHECK(NmeaUtility::ValidateChecksum(buffer, written - 2));

    char small[24];
    const int cut = NmeaUtility::nmea_printf(small, sizeof small, "%.*s", length, text);
    FUZZ_CHECK(cut >= 0 && cut <= static_cast<int>(sizeof small));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Expected error lines here: the parsers' refusals.
    UseScratchHomeAndQuietOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    size = size < cMaxSentence ? size : cMaxSentence;
    const auto bytes = std::make_unique<char[]>(size > 0 ? size : 1);
    if (size > 0) {
        std::memcpy(bytes.get(), data, size);
    }
    const char* text = bytes.get();
    const int length = static_cast<int>(size);

    const bool header = NmeaUtility::ValidateHeader(text, length);
    FUZZ_CHECK(!header || length >= 6);
    FUZZ_CHECK(NmeaUtility::ValidateChecksum(text, length) == ModelChecksum(text, length));
    NmeaParser::ParseSentenceType(std::string(text, size));

    RunParsers(text, length);
    RunTemplates(text, length);
    RunWriter(text, length);
    return 0;
}
