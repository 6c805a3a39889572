// Throughput of the NMEA 0183 receive path on the bus thread: one raw element
// holding HDG, VTG and GLL through the handler's Update (framing, checks,
// traffic log, filter, parse, priorities, publication) into a bus that drops
// what it is given. Target: at least 100,000 sentences per second.
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaLoggerImplementation.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/NmeaSentenceText.h"
#include "tests/support/RecordingBus.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr int cSentencesPerElement = 3;

void BM_NmeaReceiveUpdate(benchmark::State& state)
{
    if (UseTemporaryHome().empty()) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    FakeConfigManager config;
    config.Set("NMEA1", Key::cRxFilter, "GLL,HDG,MWV,ROT,VHW,VTG,ZDA");
    RecordingBus bus(RecordingBus::Keep::Nothing);
    NmeaLoggerImplementation log(&bus);
    NmeaHandler handler(&config, &bus, &log);

    const std::string text = WithNmeaChecksum("$HCHDG,101.1,2.0,W,3.5,W") + "\r\n" +
                             WithNmeaChecksum("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K") + "\r\n" +
                             WithNmeaChecksum("$GPGLL,4916.45,N,12311.12,W,225444,A") + "\r\n";
    DataItem item(eSenderNmea0183, static_cast<eSenderInstance>(1), eLinkNmea0183, nullptr, eConfigNone);
    item.AddRawDataElement(std::vector<uint8_t>(text.begin(), text.end()), true);

    long long published = 0;
    bus.onPublish = [&published](const DataItem& out) { published += static_cast<long long>(out.m_elements.size()); };
    for (auto _ : state) {
        handler.Update(item);
    }
    if (published == 0) {
        state.SkipWithError("nothing was published");
    }
    // items_per_second is sentences per second.
    state.SetItemsProcessed(state.iterations() * cSentencesPerElement);
}
BENCHMARK(BM_NmeaReceiveUpdate);
}  // namespace
