#include "web/HttpRequestSplitter.h"

#include <cstdint>

namespace {
bool IsAllowedHeadByte(unsigned char byte)
{
    // Bytes of 0x80 and above pass: UTF-8 in a path or header is not refused.
    return byte >= 0x80 || (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n';
}

// Length of the head, 0 when it has no end yet, -1 for a bad byte before the end.
int HeadLength(const char* buffer, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(buffer[i]);
        if (!IsAllowedHeadByte(byte)) {
            return -1;
        }
        if (byte != '\n' || i == 0) {
            continue;
        }
        if (buffer[i - 1] == '\n' || (i > 3 && buffer[i - 1] == '\r' && buffer[i - 2] == '\n')) {
            // A head longer than an int can never come from the 8 KB receive buffer.
            return i + 1 > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<int>(i + 1);
        }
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
    const std::string_view line = whole.substr(0, whole.find_first_of("\r\n"));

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
