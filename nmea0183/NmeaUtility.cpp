/*
 * Checks NMEA sentence headers and checksums, reads fields with a bounded scanf-like scanner,
 * formats sentences with their checksum appended, and converts numbers and positions. Every read
 * is bounded by an explicit length rather than a terminating NUL. ScanFields walks the format and
 * the text together and passes each non-empty field to StoreField, which uses ReadDecimal or
 * ReadInteger. Those two readers accept only plain digits with an optional sign, and a decimal
 * point for ReadDecimal.
 */
#include "nmea0183/NmeaUtility.h"

#include "core/StringUtility.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
// Longer numeric fields are malformed rather than read in part.
constexpr std::size_t cMaxNumberLength = 255;

bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsDigitOfBase(char c, int base)
{
    // A character counts only when its hex value is below the base, so '9' fails base 8 and 'A'
    // passes only base 16.
    const int digit = HexDigitValue(c);
    return digit >= 0 && digit < base;
}

// Exclusive OR of the characters from index 1 up to the first '*' or `end`.
int SentenceChecksum(const char* text, int end)
{
    // Index 0, the '$', is skipped. For "$AB*" the result is 0x41 ^ 0x42 = 0x03.
    int checksum = 0;
    for (int i = 1; i < end && text[i] != '*'; ++i) {
        checksum ^= static_cast<unsigned char>(text[i]);
    }
    return checksum;
}

bool IsDoubleConversion(char letter)
{
    return letter == 'f' || letter == 'e' || letter == 'g' || letter == 'E' || letter == 'G';
}

int IntegerBase(char letter)
{
    switch (letter) {
    case 'd':
    case 'i':
    case 'u':
        return 10;
    case 'x':
    case 'X':
        return 16;
    case 'o':
        return 8;
    default:
        return 0;
    }
}

// Stores one non-empty field into its target; false ends the read.
bool StoreField(char letter, const char* field, std::size_t fieldLength, const NmeaScanTarget& target)
{
    if (IsDoubleConversion(letter)) {
        double value = 0.0;
        // A conversion whose target has the wrong kind fails like a malformed number, and the scan
        // stops at that field.
        if (target.kind() != NmeaScanTarget::Kind::Double || !NmeaUtility::ReadDecimal(field, fieldLength, value)) {
            return false;
        }
        *target.AsDouble() = value;
        return true;
    }
    if (const int base = IntegerBase(letter)) {
        int value = 0;
        if (target.kind() != NmeaScanTarget::Kind::Integer ||
            !NmeaUtility::ReadInteger(field, fieldLength, base, value)) {
            return false;
        }
        *target.AsInteger() = value;
        return true;
    }
    if (letter == 'c' || letter == 'C') {
        if (target.kind() != NmeaScanTarget::Kind::Character) {
            return false;
        }
        *target.AsCharacter() = field[0];
        return true;
    }
    // 's' or 'S'
    if (target.kind() != NmeaScanTarget::Kind::Text || target.Capacity() == 0) {
        return false;
    }
    // Text is cut to Capacity() - 1 characters and always terminated. A six-character field into
    // capacity 4 stores three characters.
    const std::size_t copied = fieldLength < target.Capacity() ? fieldLength : target.Capacity() - 1;
    std::memcpy(target.AsCharacter(), field, copied);
    target.AsCharacter()[copied] = '\0';
    return true;
}

// The optional sign of a numeric field; false for a field that is empty or
// too long to be a number.
bool SplitSign(const char* text, std::size_t length, bool& negative, std::size_t& digitsStart)
{
    if (text == nullptr || length == 0 || length > cMaxNumberLength) {
        return false;
    }
    negative = text[0] == '-';
    // A '+' is skipped as well, because from_chars in ReadDecimal would reject it.
    digitsStart = text[0] == '+' || text[0] == '-' ? 1 : 0;
    return true;
}

bool IsKnownConversion(char letter)
{
    return IsDoubleConversion(letter) || IntegerBase(letter) != 0 || letter == 'c' || letter == 'C' ||
           letter == 's' || letter == 'S';
}
}  // namespace

bool NmeaUtility::ValidateHeader(const char* sentence, int length)
{
    if (sentence == nullptr || length < 6) {
        return false;
    }
    // A proprietary "$P" header checks indices 1 to 4; any other checks 1 to 5, as "GPGGA" in
    // "$GPGGA". Index 0 is not checked here.
    const int last = sentence[1] == 'P' ? 4 : 5;
    for (int i = 1; i <= last; ++i) {
        if (!IsUpper(sentence[i])) {
            return false;
        }
    }
    return true;
}

bool NmeaUtility::FindMessageCrc(const char* sentence, int length, int* crc)
{
    if (sentence == nullptr) {
        return false;
    }
    int star = length - 1;
    // The search runs back from the end, so it finds the last '*' in the text.
    while (star >= 1 && sentence[star] != '*') {
        --star;
    }
    if (star < 1) {
        return false;
    }
    // Digit by digit: a library conversion would also take blanks, a sign or
    // "0x" and read on past the length.
    const int digits = length - star - 1;
    // One or two hex digits are accepted; "*4A" gives 74.
    if (digits < 1 || digits > 2) {
        return false;
    }
    int stated = 0;
    for (int i = star + 1; i < length; ++i) {
        const int digit = HexDigitValue(sentence[i]);
        if (digit < 0) {
            return false;
        }
        stated = stated * 16 + digit;
    }
    *crc = stated;
    return true;
}

bool NmeaUtility::ValidateChecksum(const char* sentence, int length)
{
    int stated = 0;
    if (!FindMessageCrc(sentence, length, &stated)) {
        return false;
    }
    // The computed sum stops at the first '*', while the stated one follows the last '*'.
    const int computed = length <= 1 ? 0 : SentenceChecksum(sentence, length);
    return stated == computed;
}

NmeaUtility::FieldsRead NmeaUtility::ScanFields(const char* text, int length, const char* format,
                                                const NmeaScanTarget* targets, std::size_t targetCount)
{
    if (text == nullptr || format == nullptr || length < 0) {
        return {0, false};
    }
    const std::size_t end = static_cast<std::size_t>(length);
    std::size_t at = 0;
    std::size_t nextTarget = 0;
    int count = 0;
    const char* f = format;
    // A literal character in the format must match the text, and '?' matches any character. The
    // text must go on after each literal, or the scan fails. A conversion is '%', an optional
    // width and a letter, and the format character right after the letter is taken as that field's
    // delimiter.
    while (*f != '\0') {
        if (*f != '%') {
            if (at >= end || (*f != '?' && *f != text[at])) {
                return {count, false};
            }
            ++at;
            ++f;
            if (at >= end) {
                return {count, false};
            }
            continue;
        }
        ++f;
        std::size_t width = 0;
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + static_cast<std::size_t>(*f - '0');
            // The width is compared with the text length at each digit, so a long digit run stops
            // early instead of overflowing.
            if (width > end) {
                return {count, false};  // can never fit; also keeps the number small
            }
            ++f;
        }
        const char letter = *f;
        if (!IsKnownConversion(letter)) {
            return {count, false};
        }
        ++f;
        const char delimiter = *f;

        std::size_t fieldEnd = end;
        if (width > 0) {
            if (end - at < width) {
                return {count, false};
            }
            fieldEnd = at + width;
        } else if ((letter == 'c' || letter == 'C') && at < end && text[at] != delimiter) {
            fieldEnd = at + 1;
        } else if (delimiter != '\0') {
            // With no delimiter in the remaining text, the field runs to the end of the text.
            const void* found = std::memchr(text + at, delimiter, end - at);
            if (found != nullptr) {
                fieldEnd = static_cast<std::size_t>(static_cast<const char*>(found) - text);
            }
        }

        // Empty fields are counted too, but their targets are left untouched.
        ++count;
        if (nextTarget >= targetCount) {
            // The flag is true only here and at the StoreField refusal below; every other way out
            // returns false. Scanning "12.5,A" with "%f,%c" stores 12.5 and 'A', then reaches the
            // end of the text and returns {2, false}.
            return {count, true};
        }
        const NmeaScanTarget& target = targets[nextTarget++];
        if (fieldEnd > at && !StoreField(letter, text + at, fieldEnd - at, target)) {
            return {count, true};
        }
        at = fieldEnd;
        if (at >= end) {
            return {count, false};
        }
    }
    return {count, false};
}

int NmeaUtility::nmea_printf(char* buffer, int size, const char* format, ...)
{
    if (buffer == nullptr || size < 1) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, static_cast<std::size_t>(size), format, args);
    va_end(args);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // Eight characters are held back so that "*XX\r\n" and its NUL always fit. With size 1024 and
    // length 30, the checksum is appended and 35 is returned.
    if (length >= 1 && length < size - 8) {
        const int checksum = length == 1 ? 0 : SentenceChecksum(buffer, length);
        const int tail = std::snprintf(buffer + length, static_cast<std::size_t>(size - length), "*%02X\r\n",
                                       static_cast<unsigned>(checksum));
        return length + tail;
    }
    // A length equal to size already lost its last character to the NUL.
    if (length < size) {
        return length;
    }
    // Truncated output becomes size spaces with no NUL, and the full size is returned, so a caller
    // that checks the length sees it as too long.
    std::memset(buffer, ' ', static_cast<std::size_t>(size));
    return size;
}

bool NmeaUtility::ReadDecimal(const char* text, std::size_t length, double& value)
{
    bool negative = false;
    std::size_t at = 0;
    if (!SplitSign(text, length, negative, at)) {
        return false;
    }
    const std::size_t digitsStart = at;
    int digits = 0;
    int points = 0;
    // At most one point is allowed and no exponent, so "1e3" and "1.2.3" fail here, while "-12.50"
    // reads as -12.5.
    for (std::size_t i = at; i < length; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else if (text[i] == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    // from_chars is bounded by the length and ignores the locale.
    double magnitude = 0.0;
    const auto result =
        std::from_chars(text + digitsStart, text + length, magnitude, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != text + length || !std::isfinite(magnitude)) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

bool NmeaUtility::ReadInteger(const char* text, std::size_t length, int base, int& value)
{
    bool negative = false;
    std::size_t at = 0;
    if (!SplitSign(text, length, negative, at) || at == length) {
        return false;
    }
    // Accumulated wide and checked against the 32-bit range at every digit.
    int64_t magnitude = 0;
    // The negative limit is one larger, so "-2147483648" reads but "2147483648" fails.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int>::max());
    for (std::size_t i = at; i < length; ++i) {
        // A "0x" prefix fails, because 'x' is not a digit of any base.
        if (!IsDigitOfBase(text[i], base)) {
            return false;
        }
        magnitude = magnitude * base + HexDigitValue(text[i]);
        if (magnitude > limit) {
            return false;
        }
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

double NmeaUtility::nmea_atof(const char* text, int length)
{
    double value = 0.0;
    // NaN for a negative length, an empty field or any text that ReadDecimal refuses.
    if (length < 0 || !ReadDecimal(text, static_cast<std::size_t>(length), value)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return value;
}

double NmeaUtility::ConvertNMEAPosToDecimal(double value, char hemisphere)
{
    if (hemisphere == 'S' || hemisphere == 's' || hemisphere == 'W' || hemisphere == 'w') {
        value = -value;
    }
    // Truncation keeps the sign for both hemispheres. 4807.038 N gives 48 + 7.038/60 = 48.1173,
    // and the same value with 'S' gives -48.1173. Any letter other than S or W, in either case,
    // leaves the value positive.
    const double degrees = std::trunc(value / 100.0);
    return degrees + (value - 100.0 * degrees) / 60.0;
}
