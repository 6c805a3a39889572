// ctest-labels: concurrency
// Tiller reloads and lever, line and demand items on a bus thread while the
// calculation thread reads the demand, the board output thread the station
// in control, and a web thread engages and disengages the pilot.
#include "TillerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(TillerConcurrency, ReloadsWhileTheDemandAndTheStationInControlAreRead)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 1);
    rig.SetInput(2, "Analogue Board:1:2", 1, "", 2);
    rig.SetRange("Analogue Board:1:ch2", "0", "30");
    TillerManager& tillers = rig.Make();

    std::atomic<bool> done{false};
    std::atomic<int> demandReads{0};
    std::atomic<int> indicatorReads{0};
    std::atomic<int> pilotChanges{0};

    std::thread engine([&] {
        while (!done) {
            const double demand = tillers.GetDemandRudder();
            // Only what some tiller demanded, or nothing.
            const bool known = std::isnan(demand) || demand == 0.0 || demand == 5.0 || demand == 1.0 ||
                               demand == TillerRig::cStbdLimit;
            EXPECT_TRUE(known) << demand;
            ++demandReads;
        }
    });
    std::thread output([&] {
        while (!done) {
            const uint16_t station = tillers.GetActiveTillerIndicator();
            EXPECT_TRUE(station == 0x1F00 || station == 0x2001 || station == 0x2002) << station;
            ++indicatorReads;
        }
    });
    std::thread web([&] {
        for (int i = 0; !done; ++i) {
            rig.autopilot.Engage(i % 2 == 0);
            ++pilotChanges;
        }
    });

    for (int round = 0; round < 300; ++round) {
        rig.bus.DeliverConfigNotice(round % 2 == 0 ? 23 : 31);
        rig.Lever(0.0);
        rig.Lever(5.0);
        rig.Deliver(eSenderAnalogueBoard, 1, 0x1802, 15.0);
        rig.Deliver(eSenderAnalogueBoard, 1, 0x1802, 9.9);
        rig.Line(TillerRig::cReleased);
        rig.Advance(milliseconds(600));
        rig.Line(TillerRig::cAsserted);
        rig.SetDemand(1.0);
    }
    // Every reader has overlapped the reloads at least a little.
    while (demandReads == 0 || indicatorReads == 0 || pilotChanges == 0) {
        std::this_thread::yield();
    }
    done = true;
    engine.join();
    output.join();
    web.join();
}

}  // namespace
