#pragma once
#include "control/DriveUnitConfiguration.h"
#include "core/IDataItemObserver.h"
#include "core/PriorityInheritanceMutex.h"

#include <mutex>

class ConfigManager;
class DataItem;
class DataStore;
class ErrorHandler;
class IDriveUnitSink;

// The drive-unit settings (clutch mode, clutch and hold voltages, drive type)
// from section "commissioning", one record per drive-unit instance (only
// instance 0 is filled), handed to the board request handler each time they
// are loaded; and the check, made before every control step, that the drive
// unit is heard and reports itself configured.
//
// Threads: LoadConfig on the bus thread (configuration notices) and once in
// the constructor; GetDriveUnits on any thread (the request handler reads it
// on the reader thread); SetDriveUnitSink on the application's thread;
// DriveUnitConfigured on the calculation thread. m_mapMutex guards the map and
// is held only for a copy or an update. m_loadMutex keeps loads apart, guards
// the sink pointer and is held across the call into the sink, so that after
// SetDriveUnitSink returns the old sink is not called any more. Lock order:
// m_loadMutex, then the sink's own locks, then m_mapMutex.
class DriveUnit : private IDataItemObserver {
public:
    // Neither pointer is owned.
    DriveUnit(ConfigManager* config, MessageQueue<DataItem>* bus);
    ~DriveUnit() override;

    // Reads the settings of instance 0 and passes the whole map to the sink.
    void LoadConfig();
    // nullptr removes the sink. The sink is not called here: it reads the map
    // with GetDriveUnits when a board asks.
    void SetDriveUnitSink(IDriveUnitSink* sink);
    // A copy of the map.
    DriveUnitConfigurationMap GetDriveUnits() const;

    // Whether a drive unit reports itself configured (field 0x1B00 within
    // 100 ms); publishes the drive-unit status 0x1A1A and sets or clears
    // alarms 1 (no drive unit heard) and 43 (not configured). 10 ms path.
    static bool DriveUnitConfigured(DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus);

private:
    void Update(const DataItem& item) override;

    ConfigManager* m_config;

    // Inherits priority: the bus thread loads under it, the main thread links.
    PriorityInheritanceMutex m_loadMutex;
    IDriveUnitSink* m_sink = nullptr;  // under m_loadMutex

    // Plain: only steering threads take it (the bus thread and the reader).
    mutable std::mutex m_mapMutex;
    DriveUnitConfigurationMap m_driveUnits;  // under m_mapMutex
};
