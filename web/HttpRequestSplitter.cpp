#include "web/HttpRequestSplitter.h"

#include <cstring>
#include <cstdint>

namespace {
// Bytes refused in a head: control bytes other than CR and LF, and DEL.
// Everything from 0x80 up passes (UTF-8 in a path or header is not refused).
// Bitwise, with no branch, so the compiler can check many bytes at once.
inline unsigned IsRefused(unsigned char byte)
{
    return (static_cast<unsigned>(byte < 0x20) & static_cast<unsigned>(byte != '\r') &
            static_cast<unsigned>(byte != '\n')) |
           static_cast<unsigned>(byte == 0x7F);
}

// Length of the head, 0 when it has no end yet, -1 for a bad byte before the end.
int HeadLength(const char* buffer, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    std::size_t lineStart = 0;
    while (lineStart < length) {
        const auto* lineFeed = static_cast<const unsigned char*>(std::memchr(bytes + lineStart, '\n', length - lineStart));
        const std::size_t lineEnd = lineFeed ? static_cast<std::size_t>(lineFeed - bytes) : length;
        unsigned refused = 0;
        for (std::size_t i = lineStart; i < lineEnd; ++i) {
            refused |= IsRefused(bytes[i]);
        }
        if (refused != 0) {
            return -1;
        }
        if (!lineFeed) {
            return 0;
        }
        const std::size_t i = lineEnd;
        if (i > 0 && (bytes[i - 1] == '\n' || (i > 3 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n'))) {
            // A head longer than an int can never come from the 8 KB receive buffer.
            return i + 1 > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<int>(i + 1);
        }
        lineStart = i + 1;
    }
    return 0;
}
}  // namespace

int HttpRequestSplitter::Split(const char* buffer, std::size_t length, Head& head)
{
    head = Head{};
    if (!buffer) {
        return 0;
    }
    const int headLength = HeadLength(buffer, length);
    if (headLength <= 0) {
        return headLength;
    }

    // The request line: everything before the first CR or LF.
    const std::string_view whole(buffer, static_cast<std::size_t>(headLength));
    std::string_view line = whole.substr(0, whole.find('\n'));
    line = line.substr(0, line.find('\r'));

    std::size_t at = line.find(' ');
    const std::string_view method = line.substr(0, at);
    at = line.find_first_not_of(' ', at);
    const std::string_view rest = at == std::string_view::npos ? std::string_view() : line.substr(at);
    const std::size_t uriEnd = rest.find(' ');
    std::string_view uri = rest.substr(0, uriEnd);
    std::string_view protocol;
    if (uriEnd != std::string_view::npos) {
        const std::size_t protocolStart = rest.find_first_not_of(' ', uriEnd);
        if (protocolStart != std::string_view::npos) {
            protocol = rest.substr(protocolStart);
        }
    }
    if (method.empty() || uri.empty()) {
        return -1;
    }

    std::string_view query;
    const std::size_t question = uri.find('?');
    if (question != std::string_view::npos) {
        query = uri.substr(question + 1);
        uri = uri.substr(0, question);
    }
    head.method = method;
    head.uri = uri;
    head.query = query;
    head.protocol = protocol;
    return headLength;
}
