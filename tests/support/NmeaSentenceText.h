#pragma once
// NMEA 0183 sentences for tests: the checksum is worked out here, and a
// sentence can be copied into a buffer of exactly its length, so that a read
// past the length given shows under AddressSanitizer.
#include <cstdio>
#include <memory>
#include <string>

// Two upper-case hex digits: the exclusive OR of every character after '$'.
inline std::string NmeaChecksumHex(const std::string& body)
{
    unsigned checksum = 0;
    for (std::size_t i = 1; i < body.size(); ++i) {
        checksum ^= static_cast<unsigned char>(body[i]);
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", checksum);
    return digits;
}

// The body from '$' with its checksum field appended.
inline std::string WithNmeaChecksum(const std::string& body)
{
    return body + "*" + NmeaChecksumHex(body);
}

// The text without a terminating NUL, in a heap block of exactly its size.
class ExactText {
public:
    explicit ExactText(const std::string& text)
        : m_length(static_cast<int>(text.size())), m_bytes(new char[text.size() > 0 ? text.size() : 1])
    {
        text.copy(m_bytes.get(), text.size());
    }
    const char* data() const { return m_bytes.get(); }
    int length() const { return m_length; }

private:
    int m_length;
    std::unique_ptr<char[]> m_bytes;
};
