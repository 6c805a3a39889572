// libFuzzer target for the Fastnet value codecs, label text and frame text:
// what a display sends (a format byte with its raw value, a label) and what
// the sender encodes (any double, NaN and the infinities included).
// Input: format byte, raw value (4 bytes, little end first), a double
// (8 bytes), then the rest as label bytes and as a frame for the traffic log.
// Checks:
// - decoding gives NaN exactly for the formats the text has no form for
//   (four blanks), and a finite value otherwise;
// - encoding writes raw 0 whenever it fails, fails for every value that is not
//   finite, and fits a 2-byte format's raw value into 16 bits;
// - for the plain signed formats, decoding what was encoded gives the value
//   back within half a unit of the last decimal;
// - a label's text has no trailing white space and no per-cent sign left;
// - the header checksum makes the header bytes sum to 0, and a frame's text
//   has three characters per byte plus the body marker.
#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetUtils.h"
#include "fuzz/FuzzCheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Decimal places of the formats whose raw value is the low 16 bits of
// round(value x 10^places) both ways; -1 for the others.
int PlainSignedPlaces(uint8_t format)
{
    switch (format) {
    case 0x41:
    case 0x51:
    case 0x61:
    case 0x71:
        return 1;
    case 0x81:
    case 0x91:
        return 2;
    case 0xC1:
    case 0xF1:
        return 3;
    default:
        return -1;
    }
}

void CheckValue(uint8_t format, int raw, double value)
{
    const double decoded = FastnetUtils::GetFastnetValueFromFormat(raw, format);
    // Four blank segment patterns (format 0x06) read like an unknown format.
    const bool hasText = FastnetUtils::FormatStringFromInt(raw, format) != "    ";
    FUZZ_CHECK(std::isnan(decoded) != hasText || (format == 0x06 && raw == 0));
    FUZZ_CHECK(std::isnan(decoded) || std::isfinite(decoded));

    uint32_t encoded = 0xDEADBEEF;
    const int result = FastnetUtils::FormatIntFromDouble(value, format, encoded);
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 0) {
        FUZZ_CHECK(encoded == 0);
    }
    if (!std::isfinite(value)) {
        FUZZ_CHECK(result == 0);
    }
    if (result == 1 && FastnetUtils::GetFormatLength(format) == 2) {
        FUZZ_CHECK(encoded <= 0xFFFF);
    }
    const int places = PlainSignedPlaces(format);
    if (result == 1 && places >= 0) {
        const double scale = std::pow(10.0, places);
        if (std::fabs(value * scale) < 32767.0) {
            const double back = FastnetUtils::GetFastnetValueFromFormat(static_cast<int>(encoded), format);
            FUZZ_CHECK(std::fabs(back - value) <= 0.5 / scale + 1e-9);
        }
    }
}

void CheckLabel(const uint8_t* data, std::size_t size)
{
    // Exactly `size` bytes owned, so an overread shows under the sanitizer.
    std::vector<char> bytes(data, data + size);
    const std::string text = FastnetUtils::CopyFastnetLabel(bytes.data(), static_cast<int>(size));
    FUZZ_CHECK(text.find('%') == std::string::npos);
    FUZZ_CHECK(text.size() <= 2 * size);
    if (!text.empty()) {
        FUZZ_CHECK(std::strchr(" \t\n\v\f\r", text.back()) == nullptr || text.back() == '\0');
    }
}

void CheckFrame(const uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> frame(data, data + size);
    const unsigned checksum = FastnetUtils::CalculateHeaderChecksum(frame);
    unsigned sum = checksum;
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        sum += frame[i];
    }
    FUZZ_CHECK((sum & 0xFF) == 0);
    const std::string text = FastnetLoggerImplementation::FrameText(frame);
    FUZZ_CHECK(text.size() == 3 * size + (size > 5 ? 3 : 0));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    uint8_t head[13] = {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    const uint8_t format = head[0];
    uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) {
        raw |= static_cast<uint32_t>(head[1 + i]) << (8 * i);
    }
    double value = 0;
    std::memcpy(&value, head + 5, sizeof value);
    CheckValue(format, static_cast<int>(raw), value);

    const std::size_t rest = size > sizeof head ? size - sizeof head : 0;
    CheckLabel(data + (size - rest), rest);
    CheckFrame(data + (size - rest), rest);
    return 0;
}
