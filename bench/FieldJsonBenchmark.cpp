// A 50-field "fieldidjson" query through HandleWebRequest against a filled
// data store (300 fields from three senders, ten instances each): parse,
// lookups, display texts and the compact reply. Target: under 100 us.
#include "core/DataItem.h"
#include "core/IServiceStop.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/FieldJsonQuery.h"
#include "tests/support/WebRouteRig.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// The stop calls return at once, so the rig can be built without a running service.
class NoStop final : public IServiceStop {
public:
    void RequestStop() override {}
    void WaitUntilStopped() override {}
};

constexpr unsigned cSenders[] = {0x0D, 0x1F, 0x0C};  // CanBus, Pilot, NMEA0183

void BM_FieldJson_FiftyFields(benchmark::State& state)
{
    UseTemporaryHome();
    NoStop service;
    auto rig = std::make_unique<WebRouteRig>(&service, RecordingBus::Keep::Nothing);
    const unsigned firstFields[] = {0x0100, 0x1A00, 0x0600};
    for (int s = 0; s < 3; ++s) {
        for (unsigned instance = 0; instance < 10; ++instance) {
            // The address is the sender in the high byte and the instance in the low byte, so s =
            // 1 and instance 3 give 0x1F03.
            DataItem item(static_cast<unsigned short>(cSenders[s] << 8 | instance), static_cast<eLinkId>(0xE101),
                          nullptr, static_cast<eConfigId>(0));
            // The 18 fields from firstFields[s] and the 82 fields from 0x2000 + s * 0x100 give
            // each sender 100 fields, 300 in all, and each of its ten instances writes the same
            // ids.
            for (unsigned f = 0; f < 18; ++f) {
                item.AddFloatDataElement(static_cast<eFieldId>(firstFields[s] + f), 12.5 + f + instance, false);
            }
            for (unsigned f = 0; f < 82; ++f) {
                item.AddFloatDataElement(static_cast<eFieldId>(0x2000 + s * 0x100 + f), f * 0.5, false);
            }
            rig->store.Update(item);
        }
    }
    const std::string query = FieldJsonQuery::FiftyFields();
    std::string reply;
    // One untimed call checks the reply first, so the loop never times a query that returns an
    // error or has no "da" text.
    rig->handler.HandleWebRequest(query, reply);
    if (reply.find("\"da\":\"OFF\"") == std::string::npos || reply.find("Error") != std::string::npos) {
        state.SkipWithError("unexpected reply");
        return;
    }
    state.counters["request_bytes"] = static_cast<double>(query.size());
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    for (auto _ : state) {
        // Each timed call then starts from an empty reply, as the checked call did.
        reply.clear();
        rig->handler.HandleWebRequest(query, reply);
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_FieldJson_FiftyFields)->Unit(benchmark::kMicrosecond);

}  // namespace
