/*
 * Tests the string helpers: splitting on a single character, ASCII lowercasing in a mutating and a
 * copying form, case-insensitive comparison, and HTML escaping.
 */
#include "core/StringUtility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

TEST(StringUtility, SplitKeepsEveryFieldAndTakesTheDelimiterLiterally)
{
    // n delimiters always give n + 1 fields, with empty fields kept at either end and between, so
    // "" gives one empty field. For example, "a,b," has two commas and three fields, the last one
    // empty. Characters special in regular expressions, and NUL, are matched as plain bytes.
    const struct {
        std::string text;
        char delimiter;
        Fields fields;
    } cases[] = {
        {"a,b", ',', {"a", "b"}},
        {"a,b,", ',', {"a", "b", ""}},
        {",a", ',', {"", "a"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"", ',', {""}},
        {",", ',', {"", ""}},
        {"abc", ',', {"abc"}},
        {" a , b ", ',', {" a ", " b "}},
        {"1.2.3", '.', {"1", "2", "3"}},
        {"x|y", '|', {"x", "y"}},
        {"a\\b", '\\', {"a", "b"}},
        {"a*b*", '*', {"a", "b", ""}},
        {"(a)(b", '(', {"", "a)", "b"}},
        {"a^b$c", '^', {"a", "b$c"}},
        {"a+b", '+', {"a", "b"}},
        {"a?b[c", '[', {"a?b", "c"}},
        {std::string("a\0b", 3), '\0', {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_split(c.text, c.delimiter), c.fields) << "'" << c.text << "' by '" << c.delimiter << "'";
    }
}

TEST(StringUtility, TolowerChangesOnlyAsciiLetters)
{
    // A non-const string is lowered in place and also returned. The const one below is left as it
    // is and a lowered copy is returned.
    std::string modifiable = "ABC-Def";
    EXPECT_EQ(string_tolower(modifiable), "abc-def");
    EXPECT_EQ(modifiable, "abc-def");

    const std::string readOnly = "ABC-Def";
    EXPECT_EQ(string_tolower(readOnly), "abc-def");
    EXPECT_EQ(readOnly, "ABC-Def");

    // Bytes above 0x7F and punctuation next to the letters stay as they are.
    const std::string mixed = "\xC4\xD6Z@[`{\xFF";
    // '@' and '[' sit just outside 'A'..'Z', and '`' and '{' just outside 'a'..'z', so only 'Z'
    // changes.
    EXPECT_EQ(string_tolower(mixed), "\xC4\xD6z@[`{\xFF");
}

TEST(StringUtility, CompareInsensitive)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Route", "ROUTE", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"abc", "abd", false},
        {"Section1", "sECTION1", true},
        {"\xC4", "\xE4", false},  // not ASCII: no case folding
        {"@", "`", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_compare_insensitive(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(StringUtility, HtmlEscapeReplacesMarkupCharactersOnly)
{
    EXPECT_EQ(HtmlEscape("<script>a&b</script>"), "&lt;script&gt;a&amp;b&lt;/script&gt;");
    EXPECT_EQ(HtmlEscape("say \"hi\" 'x'"), "say &quot;hi&quot; &#39;x&#39;");
    // Only the five markup characters are replaced. '$', ',', '*', CR and LF pass unchanged, as do
    // bytes above 0x7F and an embedded NUL, kept by the explicit length 4.
    EXPECT_EQ(HtmlEscape("$IIHDT,123.4,T*26\r\n"), "$IIHDT,123.4,T*26\r\n");
    EXPECT_EQ(HtmlEscape(std::string("\xC3\xA9\0z", 4)), std::string("\xC3\xA9\0z", 4));
}

}  // namespace
