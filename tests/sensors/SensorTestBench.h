#pragma once
// What the sensor module tests share: a fake clock, settings in memory, a
// recording bus feeding a real data store, and a real alarm handler.
#include "core/Angle.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"

#include <string>

struct SensorTestBench {
    // Stores one angle element from a packed sender address, stamped now.
    void StoreAngle(unsigned short address, unsigned field, double degrees, bool ages = true)
    {
        DataItem item(address, eLinkGeneral, nullptr, eConfigNone);
        item.AddAngleDataElement(static_cast<eFieldId>(field), Angle(degrees), ages);
        bus.Deliver(item);
    }
    void StoreFloat(unsigned short address, unsigned field, double value, bool ages = true)
    {
        DataItem item(address, eLinkGeneral, nullptr, eConfigNone);
        item.AddFloatDataElement(static_cast<eFieldId>(field), value, ages);
        bus.Deliver(item);
    }
    bool AlarmActive(int code)
    {
        return alarms.GetErrorJSON().find("\"enum\":" + std::to_string(code) + ",") != std::string::npos;
    }

    FakeClock clock;
    ScopedFakeClock clockGuard{clock};
    FakeConfigManager config;
    RecordingBus bus;
    DataStoreImplementation store{nullptr, nullptr, nullptr, &bus};
    Autopilot autopilot{&config, &bus};
    ErrorHandler alarms{&autopilot, &config, &bus};
};
