#pragma once
// The web routes with the real collaborators they call: pilot state, alarm
// handler, configuration store (the database under HOME), data store, rudder,
// ship model with its sea trial, firmware updater and data store pages over a
// fake device registry, both traffic logs, on a recording bus. The stop seam
// and the NMEA 2000 binding (none by default) are the caller's. Shared by the
// route tests, the rendering test and the web fuzz targets; build one per use.
#include "boards/FirmwareUpdateManager.h"
#include "config/ConfigManagerImplementation.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "core/Autopilot.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "fastnet/FastnetLoggerImplementation.h"
#include "nmea0183/NmeaLoggerImplementation.h"
#include "FakeDeviceManager.h"
#include "RecordingBus.h"
#include "web/WebRequestHandler.h"

class IServiceStop;
class NMEA2000_Impl;

struct WebRouteRig {
    // The device page answers only with a binding.
    explicit WebRouteRig(IServiceStop* service, RecordingBus::Keep keep = RecordingBus::Keep::Items,
                         NMEA2000_Impl* n2kBinding = nullptr)
        : bus(keep),
          handler(service, &autopilot, &config, &store, &devices, &errors, &fastnetLog, &firmware, &bus, n2kBinding,
                  &nmeaLog, &ship)
    {
    }

    RecordingBus bus;
    ConfigManagerImplementation config{&bus};
    Autopilot autopilot{&config, &bus};
    ErrorHandler errors{&autopilot, &config, &bus};
    DampingManagerImplementation damping{&config, nullptr};
    FakeDeviceManager devices;
    DataStoreImplementation store{nullptr, &damping, &devices, &bus};
    Rudder rudder{&config, &store, &errors, &bus};
    ShipModel ship{&autopilot, &config, &store, &errors, &bus, &rudder};
    FirmwareUpdateManager firmware{&config, &devices, &bus, &autopilot};
    FastnetLoggerImplementation fastnetLog{&bus};
    NmeaLoggerImplementation nmeaLog{&bus};
    WebRequestHandler handler;
};
