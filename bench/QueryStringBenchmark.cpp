// The web query splitter on the worst text the server passes (8,190 letters
// and no '=') and on a full-size ordinary query (40 pairs, about 2 KB), beside
// the regular-expression search it replaced, for comparison.
#include "tests/support/QueryPattern.h"
#include "web/WebRequestHandler.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string LettersWithoutEquals()
{
    return std::string(8190, 'a');
}

// 40 pairs of a 12-character key and a 36-character value: 1,999 bytes.
std::string FortyPairs()
{
    std::string query;
    for (int i = 0; i < 40; ++i) {
        if (i > 0) {
            query += '&';
        }
        const std::string number = std::to_string(100 + i);
        query += "parameter" + number + "=" + std::string(33, 'v') + number;
    }
    return query;
}

void BM_ParseQueryString_LettersWithoutEquals(benchmark::State& state)
{
    const std::string query = LettersWithoutEquals();
    for (auto _ : state) {
        benchmark::DoNotOptimize(WebRequestHandler::ParseQueryString(query));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(query.size()));
}
BENCHMARK(BM_ParseQueryString_LettersWithoutEquals)->Unit(benchmark::kMicrosecond);

void BM_ParseQueryString_FortyPairs(benchmark::State& state)
{
    const std::string query = FortyPairs();
    state.counters["bytes"] = static_cast<double>(query.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(WebRequestHandler::ParseQueryString(query));
    }
}
BENCHMARK(BM_ParseQueryString_FortyPairs)->Unit(benchmark::kMicrosecond);

void BM_RegexSplit_LettersWithoutEquals(benchmark::State& state)
{
    const std::string query = LettersWithoutEquals();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SplitQueryByPattern(query));
    }
}
BENCHMARK(BM_RegexSplit_LettersWithoutEquals)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RegexSplit_FortyPairs(benchmark::State& state)
{
    const std::string query = FortyPairs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SplitQueryByPattern(query));
    }
}
BENCHMARK(BM_RegexSplit_FortyPairs)->Unit(benchmark::kMicrosecond);

}  // namespace
