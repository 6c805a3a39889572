// Cost of building board-protocol packets (header, fields, check bytes) as the
// board output does every 10 ms, and heap allocations per packet, which must
// stay at zero: the drive packet is built on the 10 ms path. Then the cost of
// reading received packets into bus items on the reader thread (the items
// allocate; the bus keeps nothing).
#include "bench/AllocationCount.h"
#include "boards/OVProtocolHandler.h"
#include "core/OVProtocolCompiler.h"
#include "tests/support/BoardPacketBuilder.h"
#include "tests/support/RecordingBus.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr auto cPilotInstance = static_cast<eSenderInstance>(0);

// Runs `packet` once per iteration; reports packets per second and the heap
// allocations made inside it (not the framework's own) per packet.
template <typename Body>
void RunPackets(benchmark::State& state, Body packet)
{
    RunCountingAllocations(state, "allocs_per_packet", packet);
    state.SetItemsProcessed(state.iterations());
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

// One received datagram through the packet reader, as the reader thread
// hands it over: copied into the one receive buffer, then ProcessMessage.
void ReadPackets(benchmark::State& state, const std::vector<uint8_t>& datagram)
{
    RecordingBus bus(RecordingBus::Keep::Nothing);
    OVProtocolHandler handler(&bus, nullptr);
    auto buffer = std::make_unique<OVProtocolBuffer>();
    RunPackets(state, [&] {
        std::memcpy(buffer->m_bytes, datagram.data(), datagram.size());
        buffer->m_byteCount = datagram.size();
        handler.ProcessMessage(*buffer, in_addr{}, 0);
    });
}

void BM_Read2FieldPacket(benchmark::State& state)
{
    ReadPackets(state, BoardPacketBuilder('A').From(24, 0).Field(0x0801, 2048).Field(0x1A14, 1).Bytes());
}
BENCHMARK(BM_Read2FieldPacket);

void BM_Read32FieldPacket(benchmark::State& state)
{
    BoardPacketBuilder packet('A');
    packet.From(30, 0);
    for (unsigned field = 0; field < 32; ++field) {
        packet.Field(0x0500 + field, -12345 - static_cast<int>(field), 2);
    }
    ReadPackets(state, packet.Bytes());
}
BENCHMARK(BM_Read32FieldPacket);

void BM_ReadRawFastnetFrame(benchmark::State& state)
{
    ReadPackets(state, BoardPacketBuilder('F').From(30, 0).Payload({0xFF, 0x05, 0x01, 0xF3, 0x08, 0x0C, 0x03, 0x41,
                                                                    0x00, 0x00, 0x70, 0xE1})
                           .Bytes());
}
BENCHMARK(BM_ReadRawFastnetFrame);
}  // namespace
