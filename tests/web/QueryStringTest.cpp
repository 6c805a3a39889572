/*
 * Holds WebRequestHandler::ParseQueryString to SplitQueryByPattern, the support splitter, which
 * both must match on every input. Fixed rows pin the expected maps, random short queries check
 * only that the two agree, and a maximal query checks that key length is not cut.
 */
#include "web/WebRequestHandler.h"
#include "support/QueryPattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Parameters = WebRequestHandler::Parameters;

TEST(QueryString, SplitsAsThePatternDoes)
{
    // The rows show that a key is the last run of characters that the pattern accepts before '='.
    // For example, "a.b=1" keeps "b" and "x\xc3\xa9y=1" keeps "y". Pairs with no '=' or an empty
    // key are dropped, a later duplicate wins, keys keep their case and are not decoded, and a
    // value runs to the next '&' and may hold '=' or line breaks.
    const struct {
        const char* query;
        Parameters expected;
    } cases[] = {
        {"", {}},
        {"version=1", {{"version", "1"}}},
        {"a.b=1", {{"b", "1"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&=x&k=", {{"k", ""}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"%41+_=v", {{"%41+_", "v"}}},
        {"fieldid&x=1", {{"x", "1"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"Name=x&name=y", {{"Name", "x"}, {"name", "y"}}},
        {"key with space=v", {{"space", "v"}}},
        {"a==b", {{"a", "=b"}}},
        {"k=v\nw&z=\r", {{"k", "v\nw"}, {"z", "\r"}}},
        {"novalue", {}},
        {"=", {}},
        {"é=1", {}},
        {"x\xc3\xa9y=1", {{"y", "1"}}},
        {"a\x80=1&b=2", {{"b", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(WebRequestHandler::ParseQueryString(c.query), c.expected);
        EXPECT_EQ(SplitQueryByPattern(c.query), c.expected);
    }
    // A NUL byte is an ordinary character that ends a key.
    const std::string withNul("n\0m=1&\0=2", 9);
    const Parameters nulExpected{{"m", "1"}};
    EXPECT_EQ(WebRequestHandler::ParseQueryString(withNul), nulExpected);
    EXPECT_EQ(SplitQueryByPattern(withNul), nulExpected);
}

TEST(QueryString, AgreesWithThePatternOnRandomQueries)
{
    // Short queries over the characters that matter to the pattern.
    const std::string alphabet = "ab_+%=&.=&\x80 9";
    // The fixed seed makes any failing query come back the same way. The ASSERT below stops at the
    // first disagreement and prints that query.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 3000; ++round) {
        std::string query;
        for (int i = length(random); i > 0; --i) {
            query += alphabet[pick(random)];
        }
        ASSERT_EQ(WebRequestHandler::ParseQueryString(query), SplitQueryByPattern(query)) << query;
    }
}

TEST(QueryString, LongTextWithoutEqualsFindsNothing)
{
    // The longest query the server takes, all one key without a value.
    const std::string letters(8190, 'a');
    EXPECT_TRUE(WebRequestHandler::ParseQueryString(letters).empty());
    // Adding "=1" turns the whole 8190-letter run into the key. The size check shows that no
    // characters are dropped from it.
    const Parameters last = WebRequestHandler::ParseQueryString(letters + "=1");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last.begin()->first.size(), 8190u);
    EXPECT_EQ(last.begin()->second, "1");
}

}  // namespace
