#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

// A text target of nmea_scanf: where the field goes and how much fits there,
// the terminating NUL included. A longer field is cut to capacity - 1.
struct NmeaText {
    template <std::size_t N>
    NmeaText(char (&array)[N]) : buffer(array), capacity(N)
    {
    }
    NmeaText(char* target, std::size_t targetCapacity) : buffer(target), capacity(targetCapacity) {}

    char* buffer;
    std::size_t capacity;
};

// One target of nmea_scanf, typed so that each conversion can check that it
// writes what the caller gave it: 'f' 'e' 'g' 'E' 'G' a double, 'd' 'i' 'u'
// 'x' 'X' 'o' an int, 'c' 'C' a char, 's' 'S' an NmeaText.
class NmeaScanTarget {
public:
    enum class Kind { None, Double, Integer, Character, Text };

    NmeaScanTarget() = default;
    NmeaScanTarget(double* value) : m_kind(Kind::Double), m_double(value) {}
    NmeaScanTarget(int* value) : m_kind(Kind::Integer), m_integer(value) {}
    NmeaScanTarget(char* value) : m_kind(Kind::Character), m_character(value) {}
    NmeaScanTarget(NmeaText text) : m_kind(Kind::Text), m_character(text.buffer), m_capacity(text.capacity) {}

    Kind kind() const { return m_kind; }
    double* AsDouble() const { return m_double; }
    int* AsInteger() const { return m_integer; }
    char* AsCharacter() const { return m_character; }
    std::size_t Capacity() const { return m_capacity; }

private:
    Kind m_kind = Kind::None;
    double* m_double = nullptr;
    int* m_integer = nullptr;
    char* m_character = nullptr;  // one char, or the text buffer
    std::size_t m_capacity = 0;
};

// Framing checks, the field reader and writer and the number conversions of
// NMEA 0183 sentences. Static and stateless: any thread.
//
// Texts are not NUL-terminated: the length given bounds every read. A
// received sentence runs from its '$' to the end of its checksum field.
class NmeaUtility {
public:
    // '$' is not examined; then 'P' and three upper-case letters (a
    // proprietary header) or five upper-case letters. False below 6 characters.
    static bool ValidateHeader(const char* sentence, int length);
    // The checksum is mandatory: one or two hexadecimal digits after the last
    // '*', equal to the exclusive OR of the characters between '$' and the
    // first '*'.
    static bool ValidateChecksum(const char* sentence, int length);
    // The checksum stated after the last '*' (index 0 not searched): false
    // unless one or two hexadecimal digits, and nothing else, follow it.
    static bool FindMessageCrc(const char* sentence, int length, int* crc);

    // Reads fields of `text` by `format` into the targets, in order, and
    // returns the number of conversions reached (an empty field counts and
    // leaves its target as it was). Literal format characters must match the
    // text, '?' matches any one; '%' with an optional width starts a
    // conversion whose field ends at the next occurrence of the format
    // character after the conversion letter (or the end of the text). A
    // numeric field must be a decimal number (optional sign, digits with at
    // most one point, at least one digit; integers without a point, 'x' and
    // 'o' in their base) within its target's range, at most 255 characters:
    // anything else ends the read there. A conversion whose target is missing
    // or of the wrong kind ends the read too. The read also ends when the text
    // runs out after a field or a literal.
    template <typename... Targets>
    static int nmea_scanf(const char* text, int length, const char* format, Targets&&... targets)
    {
        return ReadFields(text, length, format, std::forward<Targets>(targets)...).count;
    }

    // nmea_scanf that also tells whether the read ended on a field that is
    // malformed (or has no target of its kind). That field counts, as the
    // read reached it, so a parser needs this to refuse a sentence whose last
    // field is garbled.
    struct FieldsRead {
        int count;
        bool malformed;
    };
    template <typename... Targets>
    static FieldsRead ReadFields(const char* text, int length, const char* format, Targets&&... targets)
    {
        // A char array would decay to a single-char target: wrap it in NmeaText.
        static_assert(!(std::is_array<std::remove_reference_t<Targets>>::value || ...),
                      "pass text buffers as NmeaText");
        const NmeaScanTarget list[] = {NmeaScanTarget(targets)..., NmeaScanTarget()};
        return ScanFields(text, length, format, list, sizeof...(Targets));
    }
    static FieldsRead ScanFields(const char* text, int length, const char* format, const NmeaScanTarget* targets,
                                 std::size_t targetCount);

    // printf into the buffer, then "*hh\r\n" with the checksum of the text when
    // it leaves room for that (a formatted length below size - 8); returns the
    // length written. A text that fits without that room goes out bare; one
    // that does not fit at all leaves the buffer all spaces and returns size.
    static int nmea_printf(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // A decimal number of at most 255 characters; NaN for anything else, an
    // empty text included.
    static double nmea_atof(const char* text, int length);

    // (d)ddmm.mmmm and a hemisphere letter to signed decimal degrees; south
    // and west ('S' 's' 'W' 'w') are negative.
    static double ConvertNMEAPosToDecimal(double value, char hemisphere);

    // The number readers of the field reader, for callers that hold one field.
    static bool ReadDecimal(const char* text, std::size_t length, double& value);
    static bool ReadInteger(const char* text, std::size_t length, int base, int& value);
};
