// The NMEA 2000 receive path as the bus thread runs it: items on the CAN link
// through the binding's Update, the stack, the device list and the receive
// handler into a bus that keeps nothing, with recording senders. Frames per
// second for the single-frame heading (127250) and the 7-frame position
// (129029). And the address lookup alone and beside a frame flood on another
// thread, with its p99 latency.
#include "core/DataItem.h"
#include "core/N2KAddressLookup.h"
#include "core/OVProtocolCompiler.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FixedOffsetTimeSync.h"
#include "tests/support/N2kTestDriver.h"
#include "tests/support/RecordingBus.h"
#include "tests/support/RecordingSenderFactory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {
// The NAME that Rig claims address 40 with, and the key that Lookups passes to
// N2KAddressLookup::Find.
constexpr uint64_t cName = 0xA0A0000000000001ULL;

// Packs up to 8 data bytes big-endian into two words. For example, {0x01, 0x10} gives bytes0To3 =
// 0x01100000 and bytes4To7 = 0. The length field is data.size() even when bytes past the eighth
// are dropped.
DataItem FrameItem(uint32_t id, const n2ktest::Bytes& data)
{
    DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr, eConfigNone);
    uint32_t bytes0To3 = 0;
    uint32_t bytes4To7 = 0;
    for (size_t i = 0; i < data.size() && i < 8; ++i) {
        (i < 4 ? bytes0To3 : bytes4To7) |= uint32_t(data[i]) << (24 - 8 * (i % 4));
    }
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanIdentifierField), int(id), false);
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanLengthField), int(data.size()), false);
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanDataBytes0To3Field), int(bytes0To3), false);
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanDataBytes4To7Field), int(bytes4To7), false);
    return item;
}

// A binding past its open and claim, with the compass at 40 listed.
struct Rig {
    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    N2kLogger logger{&bus};
    FixedOffsetTimeSync timeSync;
    NMEA2000_Impl binding{&config, &bus, &logger, &timeSync};

    // Three updates, each after 300 ms on the fake clock, from address 99. Then comes the address
    // claim (PGN 60928) from 40 carrying cName, so later frames from 40 come from a listed device.
    Rig()
    {
        for (int step = 0; step < 3; ++step) {
            clock.Advance(std::chrono::milliseconds(300));
            binding.Update(FrameItem(n2ktest::CanId(2, 127258, 99), {0}));
        }
        n2ktest::Bytes name;
        for (int i = 0; i < 8; ++i) {
            // Shifting by 8 * i takes byte i from the least significant end, so the NAME goes out
            // low byte first.
            name.push_back(static_cast<unsigned char>(cName >> (8 * i)));
        }
        binding.Update(FrameItem(n2ktest::CanId(6, 60928, 40), name));
    }
};

void Receive(benchmark::State& state, unsigned long pgn, const std::vector<n2ktest::Bytes>& frames)
{
    Rig rig;
    // Items are built once, outside the timed loop, so each iteration times only Update on every
    // frame in order.
    std::vector<DataItem> items;
    for (const auto& frame : frames) {
        items.push_back(FrameItem(n2ktest::CanId(2, pgn, 40), frame));
    }
    for (auto _ : state) {
        for (const DataItem& item : items) {
            rig.binding.Update(item);
        }
    }
    // Iteration-invariant rate: frames.size() times the iteration count, divided by the time,
    // giving frames per second.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Receive127250(benchmark::State& state)
{
    Receive(state, 127250, {{0x01, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFC}});
}
BENCHMARK(BM_Receive127250);

void BM_Receive129029(benchmark::State& state)
{
    // A 47-byte payload. In NMEA 2000 fast-packet framing the first frame carries 6 data bytes and
    // each later one 7: 6 + 6 × 7 covers 47, so 7 frames.
    const n2ktest::Bytes payload = {0x07, 0x38, 0x4A, 0x00, 0x51, 0x25, 0x02, 0x00, 0x80, 0x53, 0x7B, 0xC5, 0xA5, 0x25,
                                    0x07, 0x00, 0xC0, 0x4E, 0xF4, 0x50, 0x97, 0xD3, 0xFF, 0x20, 0xBC, 0xBE, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x31, 0xFD, 0x09, 0x50, 0x00, 0x96, 0x00, 0x75, 0x12, 0x00, 0x00,
                                    0x01, 0x34, 0x12, 0xFA, 0x00};
    Receive(state, 129029, n2ktest::FastPacketFrames(payload, 1));
}
BENCHMARK(BM_Receive129029);

void Lookups(benchmark::State& state, bool flood)
{
    Rig rig;
    // Starts false when there is no flood, so no thread is started and the join below is skipped.
    std::atomic<bool> running{flood};
    std::thread flooder;
    if (flood) {
        flooder = std::thread([&] {
            const DataItem item = FrameItem(n2ktest::CanId(2, 127250, 40), {0x01, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFC});
            while (running) {
                rig.binding.Update(item);
            }
        });
    }
    std::vector<double> latenciesUs;
    // Each Find is timed on its own so the p99 covers the lookup alone; the push_back cost falls
    // in the iteration time but not in the sample.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(N2KAddressLookup::Find(cName));
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Must come before the join, or the flooder never leaves its loop. The join must also finish
    // before rig, which the flooder uses by reference, is destroyed.
    running = false;
    if (flooder.joinable()) {
        flooder.join();
    }
    std::sort(latenciesUs.begin(), latenciesUs.end());
    if (!latenciesUs.empty()) {
        // After sorting, index size * 99 / 100 is the p99 sample. With 100,000 samples that is
        // index 99,000.
        state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
    }
}

void BM_LookupAlone(benchmark::State& state)
{
    Lookups(state, false);
}
BENCHMARK(BM_LookupAlone);

void BM_LookupBesideFrameFlood(benchmark::State& state)
{
    Lookups(state, true);
}
// A fixed count so the p99 rests on 100,000 samples even though the flood slows the lookups.
BENCHMARK(BM_LookupBesideFrameFlood)->Iterations(100000);
}  // namespace
