#pragma once
#include <cstddef>
#include <string_view>

// Splits the head of one HTTP request, as the web server relies on it: the
// request line's method, URI, query and protocol. Headers and body are not
// looked at. No state, no allocation; any thread.
class HttpRequestSplitter {
public:
    // Views into the buffer given to Split; all empty unless Split found a
    // whole, valid head.
    struct Head {
        std::string_view method;
        std::string_view uri;       // up to the first '?'
        std::string_view query;     // after the first '?' of the URI, to its end
        std::string_view protocol;  // may be empty (no protocol is still a request)
    };

    // Returns the length of the head (through the LF of its blank line), 0
    // while no head end is found, -1 for a byte below 0x80 that is neither
    // printable nor CR or LF before the head end, or an empty method or URI.
    // The head ends at an LF after another LF, or at an LF after CR LF when
    // that LF lies above index 3 (so "\r\n\r\n" alone is no head).
    // `head` is cleared first and filled only when the result is positive.
    static int Split(const char* buffer, std::size_t length, Head& head);
};
