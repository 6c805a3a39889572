// Cost of one data-log row with the built-in columns: read under the store's
// lock, format, append to the file. Also counts heap allocations per row,
// which must stay at zero on the 10 ms path.
#include "config/DataLogger.h"

#include "bench/AllocationCount.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/StringUtility.h"
#include "core/SystemPaths.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FixedOffsetTimeSync.h"
#include "tests/support/RecordingBus.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned cBuiltInFields[] = {0x0520, 0x0711, 0x1202, 0x1302, 0x1320, 0x1322, 0x1327,
                                       0x1500, 0x1A10, 0x1A11, 0x1A14, 0x1A16, 0x1A17, 0x1A18,
                                       0x1A19, 0x1A40, 0x1A42, 0x1A44, 0x1A45, 0x1A60};

void BM_DataLogRow(benchmark::State& state)
{
    char pattern[] = "/tmp/ovpilot-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    // Event-log lines go to a scratch home, never the real one.
    std::filesystem::create_directories(root + "/home/autopilot/logs/eventlogs");
    setenv("HOME", (root + "/home").c_str(), 1);
    SystemPaths::SetRoot(root + "/root");
    std::filesystem::create_directories(root + "/root/log");

    RecordingBus bus(RecordingBus::Keep::Nothing);
    FakeConfigManager config;
    FixedOffsetTimeSync timeSync;
    DampingManagerImplementation damping(&config, &bus);
    DataStoreImplementation store(nullptr, &damping, nullptr, &bus);
    {
        // Every built-in column has a value, so each row formats 20 numbers.
        DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        double value = 1.0;
        for (unsigned field : cBuiltInFields) {
            item.AddFloatDataElement(static_cast<eFieldId>(field), value * 12.345678, true);
            value += 1.0;
        }
        store.Update(item);
    }

    {
        DataLogger logger(&config, &store, &bus, &timeSync);
        logger.ReopenLogFile();
        for (int i = 0; i < 100; ++i) {
            logger.LogRow();  // warm-up: the row buffer reaches its size
        }
        const long long allocationsBefore = allocationCount.load();
        const std::size_t heapBefore = mallinfo2().uordblks;
        for (auto _ : state) {
            logger.LogRow();
        }
        const long long allocations = allocationCount.load() - allocationsBefore;
        state.counters["heap_growth_bytes"] =
            static_cast<double>(static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(heapBefore));
        state.counters["allocs_per_row"] =
            benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
        state.counters["row_bytes"] = static_cast<double>(std::filesystem::file_size(root + "/root/log/ovpilot.log")) /
                                      static_cast<double>(state.iterations() + 101);
    }
    SystemPaths::SetRoot("");
    std::filesystem::remove_all(root);
}
// Fixed count: every row lands in a temporary file (about 250 bytes each).
BENCHMARK(BM_DataLogRow)->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
