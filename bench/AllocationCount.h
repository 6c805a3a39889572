#pragma once
// Counts heap allocations by replacing the global operator new. Include it in
// exactly one file of a benchmark program; read allocationCount around the
// code measured, or let RunCountingAllocations do it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<long long> allocationCount{0};

void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
// The replaced new is malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

// Runs `body` once per benchmark iteration and reports the heap allocations
// made inside it (not the framework's own) per iteration as `counter`.
template <typename Body>
void RunCountingAllocations(benchmark::State& state, const char* counter, Body body)
{
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = allocationCount.load(std::memory_order_relaxed);
        body();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    state.counters[counter] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
