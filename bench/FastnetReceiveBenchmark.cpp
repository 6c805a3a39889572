// Throughput of the Fastnet receive path on the bus thread, which also
// carries the rudder feedback: one three-record data frame (boat speed,
// heading, true wind speed) through the handler's Update (checks, decoding,
// three publications, traffic log) into a bus that drops what it is given.
// Target: at least 200,000 frames per second.
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "fastnet/FastnetHandler.h"
#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetUtils.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FakeDataStore.h"
#include "tests/support/RecordingBus.h"
#include "tests/support/RecordingFastnetSender.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
void BM_FastnetReceiveUpdate(benchmark::State& state)
{
    if (UseTemporaryHome().empty()) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    FakeConfigManager config;
    RecordingBus bus(RecordingBus::Keep::Nothing);
    FakeDataStore store;
    Autopilot autopilot(&config, &bus);
    FastnetLoggerImplementation log(&bus);
    FastnetMenus menus(&config);
    RecordingFastnetSender sender;
    FastnetHandler handler(&autopilot, &store, nullptr, &log, &menus, &sender, &bus);

    std::vector<unsigned char> frame = {0xFF, 0x07, 0x10, 0x01, 0x00, 0x41, 0x61, 0x00, 0x41, 0x4A, 0x0A,
                                        0x00, 0x00, 0x40, 0x00, 0x55, 0x81, 0x02, 0x58};
    frame[2] = static_cast<unsigned char>(frame.size() - 5);
    frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
    DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkFastnet, nullptr, eConfigNone);
    item.AddRawDataElement(frame, true);

    long long published = 0;
    bus.onPublish = [&published](const DataItem& out) { published += static_cast<long long>(out.m_elements.size()); };
    for (auto _ : state) {
        handler.Update(item);
    }
    if (published != 4 * static_cast<long long>(state.iterations())) {
        state.SkipWithError("the frame did not publish its four values");
    }
    // items_per_second is frames per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastnetReceiveUpdate);
}  // namespace
