#pragma once
// What the steering-control tests share: the fake clock, settings in memory, a
// recording bus, the real pilot state, alarm handler and data store, and
// helpers that put values into the store as the bus would.
#include "control/ControlIds.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "support/AlarmCodes.h"
#include "support/ControlSettings.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

struct ControlRig {
    explicit ControlRig(FakeConfigManager::QueuedWrites writes = FakeConfigManager::QueuedWrites::Visible)
        : config(writes)
    {
    }

    // A calibration that passes every check: counts 400/2000/3600, endstops -35/+35.
    void SetValidCalibration() { SetValidRudderCalibration(config); }
    // A commissioned drive with the given direction and rates.
    void SetCommissioned(int direction, double low, double high) { SetCommissionedDrive(config, direction, low, high); }
    void SetPilot(ePilotMode mode, bool engaged)
    {
        autopilot.ChangeMode(mode);
        autopilot.Engage(engaged);
    }

    // One value from the pilot's own address into the data store.
    void StorePilotFloat(eFieldId field, double value, bool ages = true)
    {
        DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        item.AddFloatDataElement(field, value, ages);
        store.Update(item);
    }
    // Every item published so far into the data store, as the bus would deliver them.
    void FeedPublishedToStore()
    {
        for (const DataItem& item : bus.Items()) {
            store.Update(item);
        }
        bus.Clear();
    }
    std::set<int> Alarms() { return ActiveAlarmCodes(errors); }
    void Advance(std::chrono::milliseconds step) { clock.Advance(step); }

    FakeClock clock;
    ScopedFakeClock clockGuard{clock};
    FakeConfigManager config;
    RecordingBus bus;
    Autopilot autopilot{&config, &bus};
    ErrorHandler errors{&autopilot, &config, &bus};
    DataStoreImplementation store{nullptr, nullptr, nullptr, &bus};
};
