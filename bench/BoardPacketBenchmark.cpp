// Cost of building board-protocol packets (header, fields, check bytes) as the
// board output does every 10 ms, and heap allocations per packet, which must
// stay at zero: the drive packet is built on the 10 ms path.
#include "bench/AllocationCount.h"
#include "core/OVProtocolCompiler.h"

#include <benchmark/benchmark.h>

namespace {
constexpr auto cPilotInstance = static_cast<eSenderInstance>(0);

// Runs `packet` once per iteration; reports packets per second and the heap
// allocations made inside it (not the framework's own) per packet.
template <typename Body>
void RunPackets(benchmark::State& state, Body packet)
{
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = allocationCount.load(std::memory_order_relaxed);
        packet();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_packet"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// The drive command to the drive unit, as the board output sends it every 10 ms.
void BM_BuildDrivePacket(benchmark::State& state)
{
    OVProtocolBuffer packet;
    int drive = 0;
    RunPackets(state, [&] {
        OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, cPilotInstance, 2, eMessageCommand,
                                        eBitFieldDrive);
        OVProtocolCompiler::SetRecipient(packet, eSenderDriveUnit, eInstanceAny);
        OVProtocolCompiler::AddField(packet, static_cast<eFieldId>(0x1A11), drive++ % 100, 0);
        OVProtocolCompiler::AddField(packet, static_cast<eFieldId>(0x1A14), 1, 0);
        benchmark::DoNotOptimize(OVProtocolCompiler::AddChecksum(packet));
        benchmark::DoNotOptimize(packet.m_bytes);
    });
}
BENCHMARK(BM_BuildDrivePacket);

// The most fields a packet may carry, angles in hundredths.
void BM_Build32FieldPacket(benchmark::State& state)
{
    OVProtocolBuffer packet;
    int value = 0;
    RunPackets(state, [&] {
        OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, cPilotInstance, 2, eMessageData,
                                        eBitFieldNone);
        for (unsigned field = 0; field < 32; ++field) {
            OVProtocolCompiler::AddField(packet, static_cast<eFieldId>(0x0500 + field), -(value++ % 36000), 2);
        }
        benchmark::DoNotOptimize(OVProtocolCompiler::AddChecksum(packet));
        benchmark::DoNotOptimize(packet.m_bytes);
    });
}
BENCHMARK(BM_Build32FieldPacket);
}  // namespace
