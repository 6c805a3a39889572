#pragma once
// What the sensor-module tests share: a fake clock, settings in memory, a
// recording bus, the real alarm handler and data store over them, and helpers
// to put values of a given age into the store and to list the active alarms.
// Build one per test; the store is fed directly, not through the bus.
#include "core/Autopilot.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "support/AlarmCodes.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

class SensorRig {
public:
    SensorRig()
        : installed(clock),
          autopilot(&config, &bus),
          alarms(&autopilot, &config, &bus),
          damping(&config, nullptr),
          store(nullptr, &damping, nullptr, &bus)
    {
        bus.Clear();  // the pilot state announces its mode when built
    }

    // One element of the given kind, `ageMs` old now, from a packed sender.
    void StoreAngle(unsigned short sender, unsigned field, double degrees, int ageMs = 0)
    {
        DataItem item = Item(sender, ageMs);
        Angle angle(0.0);
        angle += degrees;  // kept as given, as a board's signed angle is
        item.AddAngleDataElement(F(field), angle, true);
        store.Update(item);
    }
    void StoreFloat(unsigned short sender, unsigned field, double value, int ageMs = 0)
    {
        DataItem item = Item(sender, ageMs);
        item.AddFloatDataElement(F(field), value, true);
        store.Update(item);
    }
    // The same, stamped now and published without the ageing flag: the store
    // itself never ages such an element.
    void StoreAngleNotAgeing(unsigned short sender, unsigned field, double degrees)
    {
        DataItem item = Item(sender, 0);
        item.AddAngleDataElement(F(field), Angle(degrees), false);
        store.Update(item);
    }
    void StoreFloatNotAgeing(unsigned short sender, unsigned field, double value)
    {
        DataItem item = Item(sender, 0);
        item.AddFloatDataElement(F(field), value, false);
        store.Update(item);
    }

    // Codes of the alarms the handler holds, ascending.
    std::vector<int> ActiveAlarms()
    {
        const std::set<int> codes = ActiveAlarmCodes(alarms);
        return std::vector<int>(codes.begin(), codes.end());
    }
    bool AlarmActive(int code) { return ActiveAlarmCodes(alarms).count(code) != 0; }

    // Sets the system clock to this time of day (ms since UT midnight) on the
    // fake clock's day, leaving the steady clock where it is.
    void SetTimeOfDay(int64_t ms)
    {
        clock.SetSystem(FakeClock::SystemTime(std::chrono::seconds(cDayStartS)) + std::chrono::milliseconds(ms));
    }

    // The fake clock's first day starts at midnight UT.
    static constexpr int64_t cDayStartS = 1796083200;

    FakeClock clock{FakeClock::SystemTime(std::chrono::seconds(cDayStartS))};
    ScopedFakeClock installed;
    FakeConfigManager config;
    RecordingBus bus;
    Autopilot autopilot;
    ErrorHandler alarms;
    DampingManagerImplementation damping;
    DataStoreImplementation store;

private:
    DataItem Item(unsigned short sender, int ageMs)
    {
        DataItem item(sender, eLinkGeneral, nullptr, eConfigNone);
        item.m_timestamp -= std::chrono::milliseconds(ageMs);
        return item;
    }
};
