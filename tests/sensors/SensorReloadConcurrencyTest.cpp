// ctest-labels: concurrency
// Reloads arrive on the bus thread while the calculation thread reads: each
// read must see a whole set of sources, old or new, and give a valid value
// or none.
#include "sensors/Heading.h"
#include "sensors/Heartbeat.h"
#include "sensors/RateOfTurn.h"

#include "core/ConfigNames.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SensorReloadConcurrencyTest : public ::testing::Test, protected SensorRig {
protected:
    SensorReloadConcurrencyTest()
    {
        // Four heading sections, one per source kind, all on instance 1 and unique id 4711 with
        // offsets 0, 90, 180 and 270; the rate section shares that id and instance, and device
        // 4711 starts at address 3.
        const char* sources[] = {"Fastnet", "NMEA0183", "NMEA2000", "Processor"};
        config.Set(Section::cSettings, Key::cHeadingInputs, "4");
        for (int i = 0; i < 4; ++i) {
            const std::string section = "headingsource" + std::to_string(i);
            config.Set(section, Key::cSource, sources[i]);
            config.Set(section, Key::cInstance, "1");
            config.Set(section, Key::cUniqueId, "4711");
            config.Set(section, Key::cHeadingOffset, std::to_string(90 * i));
        }
        config.Set("rotsource0", Key::cUniqueId, "4711");
        config.Set("rotsource0", Key::cInstance, "1");
        StoreHeadingsAndRates(10.0);
        devices.Place(4711, 3);
    }
    void StoreHeadingsAndRates(double degrees)
    {
        // Each address gets a heading on 0x0500 and a rate of a tenth of it; 0x0F00 gets its
        // heading on 0x1500 instead.
        for (const unsigned short address : {0x0BFF, 0x0C01, 0x0D03, 0x0D00}) {
            StoreAngle(address, 0x0500, degrees);
            StoreFloat(address, 0x0520, degrees / 10.0);
        }
        StoreAngle(0x0F00, 0x1500, degrees);
    }

    FakeN2KDevices devices;
};

TEST_F(SensorReloadConcurrencyTest, ReadsDuringReloadsSeeWholeSourcesAndValidValues)
{
    Heading heading(&config, &store, &alarms, &bus);
    RateOfTurn rate(&config, &store, &alarms, &bus);
    std::atomic<bool> reloading{true};
    std::atomic<int> headingsRead{0};
    std::atomic<int> invalid{0};

    std::thread calculation([&] {
        // Keeps reading until the reloads end and at least one heading was found, so the checks
        // cannot pass with nothing read.
        while (reloading || headingsRead == 0) {
            Angle value(5.0);
            const bool found = heading.GetHeading(value);
            if (found) {
                ++headingsRead;
                if (!(value.Degrees() >= 0.0 && value.Degrees() < 360.0)) {
                    ++invalid;
                }
            }
            double turnRate = 0.0;
            // An unset angle is passed when no heading was found; any rate reported as found must
            // be finite.
            if (rate.GetRateOfTurn(found ? value : Angle(), turnRate) && !std::isfinite(turnRate)) {
                ++invalid;
            }
            // A static value read while reloads change the bearing mode setting; only 0 and 1 are
            // accepted.
            const int mode = Heading::systemBearingMode;
            if (mode != 0 && mode != 1) {
                ++invalid;
            }
        }
    });

    const char* rateSources[] = {"NMEA0183", "N2K", "Autopilot", "Fastnet"};
    for (int pass = 0; pass < 400; ++pass) {
        // Cycles the default through headingsource0 to headingsource4; the last has no settings of
        // its own.
        config.Set(Section::cHeading, Key::cDefault, "headingsource" + std::to_string(pass % 5));
        config.Set(Section::cHeading, Key::cSystemBearingMode, pass % 3 == 0 ? "magnetic" : "true");
        config.Set("rotsource0", Key::cSource, rateSources[pass % 4]);
        // Every seventh pass the device disappears; otherwise it moves between addresses 3 and 0.
        if (pass % 7 == 0) {
            devices.Remove(4711);
        } else {
            devices.Place(4711, pass % 2 == 0 ? 3 : 0);
        }
        StoreHeadingsAndRates(pass % 360);
        // Each pass delivers notice 31 or 1, then 24.
        bus.DeliverConfigNotice(pass % 2 == 0 ? 31 : 1);
        bus.DeliverConfigNotice(24);
    }
    reloading = false;
    calculation.join();

    EXPECT_GT(headingsRead.load(), 0);
    EXPECT_EQ(invalid.load(), 0);
}

TEST_F(SensorReloadConcurrencyTest, HeartbeatsArriveWhileTheWatchdogChecks)
{
    Heartbeat heartbeat(&bus);
    std::atomic<bool> delivering{true};
    std::thread watchdog([&] {
        while (delivering) {
            // Each check sees three more seconds pass, racing the deliveries below.
            clock.Advance(3s);
            heartbeat.CheckHeartbeat();
            (void)heartbeat.alive.load();
        }
    });
    DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    item.AddIntegerDataElement(static_cast<eFieldId>(0x1A51), 1, true);
    for (int i = 0; i < 2000; ++i) {
        bus.Deliver(item);
    }
    delivering = false;
    watchdog.join();

    // One delivery after the watchdog stopped, so alive must end true whatever the last check
    // decided.
    bus.Deliver(item);
    EXPECT_TRUE(heartbeat.alive);
}

}  // namespace
