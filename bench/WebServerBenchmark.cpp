// The web server's work per request without sockets: splitting a request
// head and decoding a 2 KB query (target under 10 us), and the whole reply
// for ?version=1 with a fake route table (target under 5 us).
#include "tests/support/FakeWebRequestHandler.h"
#include "web/HttpRequestSplitter.h"
#include "web/PercentDecoder.h"
#include "web/WebSocket.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A field query of about 2 KB, a third of it escaped, as the web client sends.
std::string LargeQueryRequest()
{
    std::string query = "fieldidjson=";
    while (query.size() < 2048) {
        query += "%5B%7B%22id%22%3A6656%2C%22sender%22%3A7936%7D%5D,abcdefgh";
    }
    return "GET /data?" + query + " HTTP/1.1\r\nHost: pilot.local\r\nAccept: */*\r\n\r\n";
}

void BM_SplitAndDecode2KQuery(benchmark::State& state)
{
    const std::string request = LargeQueryRequest();
    std::vector<char> decoded(request.size() + 1);
    for (auto _ : state) {
        HttpRequestSplitter::Head head;
        const int headLength = HttpRequestSplitter::Split(request.data(), request.size(), head);
        const int length = PercentDecoder::Decode(head.query.data(), head.query.size(), decoded.data(), decoded.size());
        benchmark::DoNotOptimize(headLength);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request.size()));
}
BENCHMARK(BM_SplitAndDecode2KQuery);

void BM_GetResponseVersion(benchmark::State& state)
{
    FakeWebRequestHandler routes;
    WebSocket server(&routes, nullptr);
    const std::string request = "GET /?version=1 HTTP/1.1\r\nHost: pilot.local\r\nUser-Agent: bench\r\n\r\n";
    std::string reply;
    for (auto _ : state) {
        server.GetResponse(request.data(), static_cast<int>(request.size()), reply);
        benchmark::DoNotOptimize(reply.data());
    }
    if (reply != "HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\nVersion 1.12.9") {
        state.SkipWithError("unexpected reply");
    }
}
BENCHMARK(BM_GetResponseVersion);

}  // namespace
