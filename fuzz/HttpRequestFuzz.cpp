// libFuzzer target for what the web server makes of received bytes:
// - the request-head splitter returns a value in [-1, n]; a positive value
//   ends on LF, and its method, URI, query and protocol lie inside the head;
//   otherwise everything is left empty;
// - the percent decoder, given a destination of a size taken from the input
//   (allocated exactly, so a write past it is caught), returns a value in
//   [-1, size-1] and terminates its output; percent-encoding the input's bytes
//   and decoding them gives them back;
// - the reply is either exactly the 404 text or a 200 whose Content-Length
//   equals the length of its body.
#include "fuzz/FuzzCheck.h"
#include "web/HttpRequestSplitter.h"
#include "web/IWebRequestHandler.h"
#include "web/PercentDecoder.h"
#include "web/WebSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

bool Inside(std::string_view part, const char* begin, std::size_t length)
{
    return part.empty() || (part.data() >= begin && part.data() + part.size() <= begin + length);
}

// Routes that answer every non-empty query with a body derived from it.
class EchoRoutes : public IWebRequestHandler {
public:
    bool HandleWebRequest(std::string query, std::string& reply) override
    {
        if (query.empty() || query[0] == 'n') {
            return false;
        }
        reply = query + query;
        return true;
    }
};

void CheckSplitter(const char* data, std::size_t size)
{
    HttpRequestSplitter::Head head;
    const int result = HttpRequestSplitter::Split(data, size, head);
    FUZZ_CHECK(result >= -1 && result <= static_cast<long long>(size));
    if (result > 0) {
        const std::size_t length = static_cast<std::size_t>(result);
        FUZZ_CHECK(data[length - 1] == '\n');
        FUZZ_CHECK(!head.method.empty());
        for (std::string_view part : {head.method, head.uri, head.query, head.protocol}) {
            FUZZ_CHECK(Inside(part, data, length));
            FUZZ_CHECK(part.find('\n') == std::string_view::npos && part.find('\r') == std::string_view::npos);
        }
        FUZZ_CHECK(head.method.find(' ') == std::string_view::npos);
        FUZZ_CHECK(head.uri.find('?') == std::string_view::npos && head.uri.find(' ') == std::string_view::npos);
    } else {
        FUZZ_CHECK(head.method.empty() && head.uri.empty() && head.query.empty() && head.protocol.empty());
    }
}

void CheckDecoder(const char* data, std::size_t size)
{
    const std::size_t room = size == 0 ? 0 : static_cast<unsigned char>(data[0]) % (size + 2);
    std::unique_ptr<char[]> destination(new char[room == 0 ? 1 : room]);
    const int result = PercentDecoder::Decode(data, size, room == 0 ? nullptr : destination.get(), room);
    FUZZ_CHECK(result >= -1 && result < static_cast<long long>(room == 0 ? 1 : room));
    if (room > 0) {
        FUZZ_CHECK(std::memchr(destination.get(), '\0', room) != nullptr);
        if (result >= 0) {
            FUZZ_CHECK(destination[static_cast<std::size_t>(result)] == '\0');
        }
    }

    // Every byte encoded, the hexadecimal digits in either case.
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    std::string encoded;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        const char* digits = i % 2 == 0 ? upper : lower;
        encoded += '%';
        encoded += digits[byte >> 4];
        encoded += digits[byte & 0x0F];
    }
    std::string decoded(size + 1, '#');
    FUZZ_CHECK(PercentDecoder::Decode(encoded.data(), encoded.size(), &decoded[0], decoded.size()) ==
          static_cast<int>(size));
    FUZZ_CHECK(decoded.compare(0, size, data, size) == 0 && decoded[size] == '\0');
}

void CheckReply(const char* data, std::size_t size)
{
    static EchoRoutes routes;
    static WebSocket server(&routes, nullptr);
    std::string reply;
    server.GetResponse(data, static_cast<int>(size), reply);
    if (reply == "HTTP/1.0 404 Not Found\r\n\r\n") {
        return;
    }
    const std::string start = "HTTP/1.0 200 OK\r\nContent-Length: ";
    FUZZ_CHECK(reply.compare(0, start.size(), start) == 0);
    const std::size_t lengthEnd = reply.find("\r\n", start.size());
    FUZZ_CHECK(lengthEnd != std::string::npos);
    const std::string declared = reply.substr(start.size(), lengthEnd - start.size());
    FUZZ_CHECK(!declared.empty() && declared.find_first_not_of("0123456789") == std::string::npos);
    const std::string rest = "\r\nContent-Type: text/html\r\n\r\n";
    FUZZ_CHECK(reply.compare(lengthEnd, rest.size(), rest) == 0);
    FUZZ_CHECK(std::stoull(declared) == reply.size() - lengthEnd - rest.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > WebSocket::cReceiveBytes) {
        return 0;
    }
    const char* data = reinterpret_cast<const char*>(bytes);
    CheckSplitter(data, size);
    CheckDecoder(data, size);
    CheckReply(data, size);
    return 0;
}
