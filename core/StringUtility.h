#pragma once
#include <string>
#include <vector>

// Cuts text at every delimiter, which is always literal; empty fields are kept.
std::vector<std::string> string_split(const std::string& text, char delimiter);
// Lower-cases ASCII A-Z only. The modifiable overload changes its argument too.
std::string string_tolower(std::string& text);
std::string string_tolower(const std::string& text);
bool string_compare_insensitive(const std::string& a, const std::string& b);
// Text from outside (boards, displays, the networks) made safe for an HTML
// page: & < > " and ' become entities, everything else stays.
std::string HtmlEscape(const std::string& text);
// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char digit);
