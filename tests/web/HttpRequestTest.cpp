// The request-head splitter and the percent decoder the web server uses.
#include "web/HttpRequestSplitter.h"
#include "web/PercentDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the splitter table. The result is the count of head bytes Split reports, 0 while the
// blank line has not come, -1 for a refused head, or cWhole for the full input. Rows that end in 0
// or -1 expect all four fields empty.
struct SplitCase {
    const char* name;
    std::string bytes;
    int result;
    const char* method;
    const char* uri;
    const char* query;
    const char* protocol;
};

TEST(HttpRequestSplitter, HeadEndsValuesAndRefusals)
{
    // The head is all the bytes given.
    constexpr int cWhole = 1 << 20;
    const std::string full = "GET /p?a=1 HTTP/1.0\r\nHost: x\r\n\r\n";
    // The table covers head ends written as CRLF, LF or a mix, incomplete heads, refused bytes or
    // shapes, and how the request line splits into method, uri, query and protocol.
    const std::vector<SplitCase> cases = {
        {"crlf ending", full, cWhole, "GET", "/p", "a=1", "HTTP/1.0"},
        {"lf ending", "GET /p?a=1 HTTP/1.0\n\n", cWhole, "GET", "/p", "a=1", "HTTP/1.0"},
        {"lf then crlf ending", "GET /p?a=1 HTTP/1.0\n\r\n", cWhole, "GET", "/p", "a=1", "HTTP/1.0"},
        {"bytes after the head are not counted", "GET / HTTP/1.0\n\nbody\x01", 16, "GET", "/", "", "HTTP/1.0"},
        {"no blank line yet", "GET /p?a=1 HTTP/1.0\r\nHost: x\r\n", 0, "", "", "", ""},
        {"crlfcrlf alone is incomplete", "\r\n\r\n", 0, "", "", "", ""},
        {"empty", "", 0, "", "", "", ""},
        {"method without uri", "G\r\n\r\n", -1, "", "", "", ""},
        {"empty method", " /p?a=1 HTTP/1.0\r\n\r\n", -1, "", "", "", ""},
        {"blank request line", "\n\n", -1, "", "", "", ""},
        {"tab in the head", "GET\t/p HTTP/1.0\r\n\r\n", -1, "", "", "", ""},
        {"nul in the head", std::string("GET /p?a=\0 HTTP/1.0\r\n\r\n", 23), -1, "", "", "", ""},
        {"delete byte", "GET /p\x7f HTTP/1.0\r\n\r\n", -1, "", "", "", ""},
        {"bad byte before any end", "GET /\x01", -1, "", "", "", ""},
        {"high byte accepted", "GET /\xC3\xA9?q=\xC3 HTTP/1.0\r\n\r\n", cWhole, "GET", "/\xC3\xA9", "q=\xC3", "HTTP/1.0"},
        {"no protocol is still a request", "GET /p?version=1\r\n\r\n", cWhole, "GET", "/p", "version=1", ""},
        {"further spaces skipped", "POST   /x?a=b   HTTP/1.1\n\n", cWhole, "POST", "/x", "a=b", "HTTP/1.1"},
        {"query after the first question mark", "GET /p?a=1?b HTTP/1.0\n\n", cWhole, "GET", "/p", "a=1?b", "HTTP/1.0"},
        {"empty query", "GET /p? HTTP/1.0\n\n", cWhole, "GET", "/p", "", "HTTP/1.0"},
        {"uri that is only a query", "GET ?x=1 HTTP/1.0\n\n", cWhole, "GET", "", "x=1", "HTTP/1.0"},
        {"request line ends at the first line end", "GET\r\n/p?a=1 HTTP/1.0\r\n\r\n", -1, "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestSplitter::Head head;
        // A stale query is planted first, so each row checks that Split clears its fields. Rows
        // with 0 or -1 expect an empty query, so a Split that left the head untouched would fail
        // here.
        head.query = "left over";
        // cWhole becomes the input's own length; for the crlf row that is 32. Fixed numbers such
        // as 16 in the row with bytes after the head show that only "GET / HTTP/1.0\n\n" is
        // counted, not the 5 bytes after it.
        const int expected = c.result == cWhole ? static_cast<int>(c.bytes.size()) : c.result;
        EXPECT_EQ(HttpRequestSplitter::Split(c.bytes.data(), c.bytes.size(), head), expected);
        EXPECT_EQ(head.method, c.method);
        EXPECT_EQ(head.uri, c.uri);
        EXPECT_EQ(head.query, c.query);
        EXPECT_EQ(head.protocol, c.protocol);
    }
}

TEST(HttpRequestSplitter, HeadGrowingByteByByteEndsOnlyAtItsBlankLine)
{
    const std::string request = "GET /p?version=1 HTTP/1.0\r\nHost: a\r\n\r\n";
    // Every prefix, including the empty one and one ending in "\r\n\r", must report 0 and leave
    // the query empty. Split fills nothing until the blank line is complete.
    for (std::size_t length = 0; length < request.size(); ++length) {
        HttpRequestSplitter::Head head;
        EXPECT_EQ(HttpRequestSplitter::Split(request.data(), length, head), 0) << length;
        EXPECT_TRUE(head.query.empty());
    }
    HttpRequestSplitter::Head head;
    EXPECT_EQ(HttpRequestSplitter::Split(request.data(), request.size(), head), static_cast<int>(request.size()));
    EXPECT_EQ(head.query, "version=1");
}

// The size is the destination room handed to Decode, counting the terminating NUL. The result is
// the decoded length or -1. The output is what must come before the NUL even when decoding fails.
struct DecodeCase {
    const char* name;
    std::string source;
    std::size_t size;
    int result;
    std::string output;
};

TEST(PercentDecoder, EscapesFaultsAndRoom)
{
    const std::vector<DecodeCase> cases = {
        {"either case", "%41%4a%4A", 16, 3, "AJJ"},
        {"plain bytes", "a=1&b=x", 16, 7, "a=1&b=x"},
        {"plus stays plus", "a=1+2", 16, 5, "a=1+2"},
        {"escape cut short", "a=%4", 16, -1, "a="},
        {"percent at the end", "a=%", 16, -1, "a="},
        {"not hexadecimal", "x%zzy", 16, -1, "x"},
        {"one digit then not", "%4g", 16, -1, ""},
        {"escaped nul", "a%00b", 16, 3, std::string("a\0b", 3)},
        {"high bytes", "%C3%A9", 16, 2, "\xC3\xA9"},
        {"empty source", "", 1, 0, ""},
        {"exact room", "abc", 4, 3, "abc"},
        {"one byte short", "abc", 3, -1, "ab"},
        {"one byte short of an escape", "a%41", 2, -1, "a"},
        {"no room at all", "", 0, -1, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Guard bytes after the destination show any write past its size.
        std::vector<char> destination(c.size + 4, '#');
        const int result = PercentDecoder::Decode(c.source.data(), c.source.size(), destination.data(), c.size);
        EXPECT_EQ(result, c.result);
        // With no room at all nothing may be written, not even a NUL, so only the guard check
        // below applies.
        if (c.size > 0) {
            const std::size_t end = c.output.size();
            // The expected text must leave a byte for the terminator. "exact room" fits "abc" and
            // its NUL in 4 bytes, while size 3 fails with "ab" written.
            ASSERT_LT(end, c.size);
            EXPECT_EQ(std::string(destination.data(), end), c.output);
            // A failed decode still ends its partial output with a NUL. For example, "a=%4" leaves
            // "a=" then NUL.
            EXPECT_EQ(destination[end], '\0');
        }
        EXPECT_EQ(std::string(destination.data() + c.size, 4), "####");
    }
}

}  // namespace
