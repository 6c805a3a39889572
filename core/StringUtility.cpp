/*
 * ASCII string helpers: splitting on one character, lower-casing, case-insensitive equality, HTML
 * escaping and hexadecimal digit values. Each works byte by byte on fixed character ranges, so the
 * locale never changes a result.
 */
#include "core/StringUtility.h"

namespace {
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

// Each delimiter ends a field, and the text after the last one, even if empty, is the final field:
// "a,,b," on ',' gives "a", "", "b", "". Empty text gives one empty field.
std::vector<std::string> string_split(const std::string& text, char delimiter)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(delimiter, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Lowers the argument in place, then returns a copy of the changed text.
std::string string_tolower(std::string& text)
{
    for (char& c : text) {
        c = LowerAscii(c);
    }
    return text;
}

std::string string_tolower(const std::string& text)
{
    // Works on a copy so the caller's text stays as it was, then reuses the in-place overload.
    std::string lowered(text);
    return string_tolower(lowered);
}

bool string_compare_insensitive(const std::string& a, const std::string& b)
{
    // Texts of different lengths never match, because folding maps each byte to exactly one byte.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::string::size_type i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string HtmlEscape(const std::string& text)
{
    std::string escaped;
    // Text without special characters then needs no regrowth; each entity adds bytes beyond this.
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

int HexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}
