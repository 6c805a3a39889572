/*
 * Keeps the installed counter function in an atomic pointer; Read returns zero counts until
 * SetReader installs one.
 */
#include "core/BoardLinkStatistics.h"

#include <atomic>

namespace {
std::atomic<BoardLinkStatistics::Reader> g_reader{nullptr};
}

void BoardLinkStatistics::SetReader(Reader reader)
{
    g_reader.store(reader);
}

BoardLinkStatistics::OneMinuteCounts BoardLinkStatistics::Read()
{
    // Loaded once, so the null check and the call use the same pointer even if SetReader runs
    // concurrently.
    const Reader reader = g_reader.load();
    return reader != nullptr ? reader() : OneMinuteCounts{};
}
