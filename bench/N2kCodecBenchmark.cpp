// Cost of the NMEA 2000 codecs per call and the heap allocations per call,
// which must stay at zero: the rudder message is built every 100 ms on the
// output thread and every received message is decoded on the bus thread.
// Targets: no allocation and well under 1 us per call.
#include "bench/AllocationCount.h"
#include "nmea2000/stack/N2kMessages.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {
template <typename Body>
void RunCalls(benchmark::State& state, Body call)
{
    RunCountingAllocations(state, "allocs_per_call", call);
    state.SetItemsProcessed(state.iterations());
}

tN2kMsg Received(unsigned long pgn, const uint8_t* data, size_t length)
{
    tN2kMsg message(40, 2);
    message.SetPGN(pgn);
    message.AddBuf(data, length);
    return message;
}

// The rudder message as the transmit side builds it (stamped from the clock).
void BM_SetN2kPGN127245(benchmark::State& state)
{
    tN2kMsg message;
    double position = 0.0;
    RunCalls(state, [&] {
        position = position > 0.6 ? -0.6 : position + 0.001;
        SetN2kPGN127245(message, position, 0, N2kRudderNoDirectionOrder, N2kDoubleNA);
        benchmark::DoNotOptimize(message.Data);
    });
}
BENCHMARK(BM_SetN2kPGN127245);

void BM_ParseN2kPGN127250(benchmark::State& state)
{
    const uint8_t data[] = {0x01, 0x10, 0x27, 0xFF, 0x7F, 0x0C, 0xFE, 0xFD};
    const tN2kMsg message = Received(127250, data, sizeof data);
    RunCalls(state, [&] {
        unsigned char sid;
        double heading, deviation, variation;
        tN2kHeadingReference reference;
        benchmark::DoNotOptimize(ParseN2kPGN127250(message, sid, heading, deviation, variation, reference));
        benchmark::DoNotOptimize(heading);
        benchmark::DoNotOptimize(variation);
    });
}
BENCHMARK(BM_ParseN2kPGN127250);

void BM_ParseN2kPGN129029(benchmark::State& state)
{
    const uint8_t data[] = {0x07, 0x38, 0x4A, 0x00, 0x51, 0x25, 0x02, 0x00, 0x80, 0x53, 0x7B, 0xC5, 0xA5, 0x25,
                            0x07, 0x00, 0xC0, 0x4E, 0xF4, 0x50, 0x97, 0xD3, 0xFF, 0x20, 0xBC, 0xBE, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x31, 0xFD, 0x09, 0x50, 0x00, 0x96, 0x00, 0x75, 0x12, 0x00, 0x00,
                            0x01, 0x34, 0x12, 0xFA, 0x00};
    const tN2kMsg message = Received(129029, data, sizeof data);
    RunCalls(state, [&] {
        unsigned char sid, satellites, stations;
        uint16_t date, stationId;
        double time, latitude, longitude, altitude, hdop, pdop, separation, age;
        uint8_t type, method, integrity, stationType;
        benchmark::DoNotOptimize(ParseN2kPGN129029(message, sid, date, time, latitude, longitude, altitude, type,
                                                   method, integrity, satellites, hdop, pdop, separation, stations,
                                                   stationType, stationId, age));
        benchmark::DoNotOptimize(latitude);
        benchmark::DoNotOptimize(longitude);
        benchmark::DoNotOptimize(age);
    });
}
BENCHMARK(BM_ParseN2kPGN129029);
}  // namespace
