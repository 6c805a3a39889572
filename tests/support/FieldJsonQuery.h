#pragma once
// The web client's field-set query as the benchmarks send it: 50 entries,
// CanBus instance 3 (20), Pilot instance 0 (20) and NMEA0183 instance 1 (10),
// fields counted up from 0x0100, 0x1A00 and 0x0600.
#include <cstdio>
#include <string>

namespace FieldJsonQuery {

inline std::string Hex(unsigned field)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", field);
    return text;
}

// The query string, decoded: "fieldidjson=" and the JSON text.
inline std::string FiftyFields()
{
    const auto entries = [](unsigned first, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += (i ? ",{\"id\":\"" : "{\"id\":\"") + Hex(first + static_cast<unsigned>(i)) + "\",\"da\":\"\"}";
        }
        return text;
    };
    return "fieldidjson={\"CanBus\":[{\"3\":[" + entries(0x0100, 20) + "]}],\"Pilot\":[{\"0\":[" +
           entries(0x1A00, 20) + "]}],\"NMEA0183\":[{\"1\":[" + entries(0x0600, 10) + "]}]}";
}

// For a URL: every byte but letters, digits and "=_.-" percent-encoded.
inline std::string UrlEncoded(const std::string& text)
{
    static const char cDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '=' || c == '_' ||
            c == '.' || c == '-') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += cDigits[c >> 4];
            encoded += cDigits[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace FieldJsonQuery
