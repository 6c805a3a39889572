// Throughput of the NMEA 2000 stack's frame layer with the test driver and one
// handler that does nothing: received frames per second, single frame (127250)
// and 7-frame fast packets (129029), with ParseMessages run four times per
// frame as the binding does; and SendMsg of the rudder angle (127245, one
// frame) and of product information (126996, 20 frames). Heap allocations are
// counted after Open: none are expected (the fast-packet sequence table is
// made by a send before the measurement).
#include "bench/AllocationCount.h"
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
class IdleHandler : public tNMEA2000::tMsgHandler {
public:
    explicit IdleHandler(tNMEA2000* stack) : tMsgHandler(0, stack) {}
    void HandleMsg(const tN2kMsg& N2kMsg) override { benchmark::DoNotOptimize(N2kMsg.DataLen); }
};

// A claimed node at 15 that records nothing it sends.
struct Node {
    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    N2kTestDriver driver;
    IdleHandler handler{&driver};

    Node()
    {
        driver.recordSent = false;
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        // Makes the fast-packet sequence table.
        driver.SendMsg(n2ktest::Message(126996, {1, 2, 3}));
    }
};

// Frames per second, and heap allocations per iteration as "allocs".
template <typename Body>
void RunFrames(benchmark::State& state, double framesPerIteration, Body body)
{
    RunCountingAllocations(state, "allocs", body);
    state.counters["frames/s"] =
        benchmark::Counter(framesPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

void ReceiveFrames(benchmark::State& state, unsigned long id, const std::vector<n2ktest::Bytes>& frames)
{
    Node node;
    RunFrames(state, static_cast<double>(frames.size()), [&] {
        for (const n2ktest::Bytes& frame : frames) {
            node.driver.Receive(id, frame);
            for (int run = 0; run < 4; ++run) {
                node.driver.ParseMessages();
            }
        }
    });
}

void BM_ReceiveSingleFrame127250(benchmark::State& state)
{
    ReceiveFrames(state, n2ktest::CanId(2, 127250, 40), {{0x01, 0x10, 0x27, 0xFF, 0x7F, 0x0C, 0xFE, 0xFD}});
}
BENCHMARK(BM_ReceiveSingleFrame127250);

void BM_ReceiveFastPacket129029(benchmark::State& state)
{
    n2ktest::Bytes payload(43);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<unsigned char>(i * 7);
    }
    const auto frames = n2ktest::FastPacketFrames(payload, 2);
    if (frames.size() != 7) {
        state.SkipWithError("expected 7 frames");
        return;
    }
    ReceiveFrames(state, n2ktest::CanId(3, 129029, 40), frames);
}
BENCHMARK(BM_ReceiveFastPacket129029);

void SendMessages(benchmark::State& state, const tN2kMsg& msg, double framesPerMessage)
{
    Node node;
    RunFrames(state, framesPerMessage, [&] { benchmark::DoNotOptimize(node.driver.SendMsg(msg)); });
    state.SetItemsProcessed(state.iterations());
}

void BM_SendMsg127245(benchmark::State& state)
{
    SendMessages(state, n2ktest::Message(127245, {0x00, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF}, 2), 1);
}
BENCHMARK(BM_SendMsg127245);

void BM_SendMsg126996(benchmark::State& state)
{
    n2ktest::Bytes payload(134, 0xFF);
    SendMessages(state, n2ktest::Message(126996, payload), 20);
}
BENCHMARK(BM_SendMsg126996);
}  // namespace
