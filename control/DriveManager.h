#pragma once
#include "core/IDataItemObserver.h"
#include "core/PriorityInheritanceMutex.h"

#include <functional>
#include <memory>
#include <mutex>

class Autopilot;
class ConfigManager;
class DataItem;
class DataStore;
class Drive;
class DriveUnit;
class ErrorHandler;
class Rudder;

// Owns the one active drive and replaces it when "ruddertype" (section
// "commissioning") names another kind: 0 bang-bang, 1 to 4 variable, anything
// else none. A replaced drive loses its commissioning; the first choice at
// start keeps the stored one.
//
// Threads: LoadConfig on the bus thread (notices 27 and 31) and once in the
// constructor; WithDrive on the calculation thread for each control step.
// m_mutex guards the active drive and is held for the whole of one WithDrive
// and for the swap of a replacement, nothing else: the old drive is destroyed
// and the new one built and reset outside it, because a drive leaving the
// pilot state waits for its callbacks running on other threads, and the
// control step, which holds m_mutex, can disengage the pilot. No pilot-state
// callback may take m_mutex. m_loadMutex keeps two reloads apart; it is never
// taken on the 10 ms path.
class DriveManager : private IDataItemObserver {
public:
    // Builds the drive for a "ruddertype" value; null for none.
    using DriveFactory = std::function<std::unique_ptr<Drive>(int type)>;

    // None of the pointers is owned; the drive unit is not used here. Without
    // a factory the drives are the bang-bang and variable ones.
    DriveManager(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, DriveUnit* driveUnit,
                 ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder, DriveFactory factory = nullptr);
    ~DriveManager() override;

    // Chooses the drive from the settings.
    void LoadConfig();

    // Runs step(Drive*) with the active drive, possibly null, under m_mutex
    // and returns its result: the drive is neither replaced nor destroyed
    // meanwhile. `step` must not call back into this manager. 10 ms path.
    template <typename Step>
    decltype(auto) WithDrive(Step&& step)
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        return step(m_drive.get());
    }

private:
    void Update(const DataItem& item) override;
    std::unique_ptr<Drive> MakeDrive(int type);

    Autopilot* m_autopilot;
    ConfigManager* m_config;
    DataStore* m_dataStore;
    DriveUnit* m_driveUnit;
    ErrorHandler* m_errors;
    Rudder* m_rudder;
    DriveFactory m_factory;

    PriorityInheritanceMutex m_mutex;
    std::unique_ptr<Drive> m_drive;  // under m_mutex

    PriorityInheritanceMutex m_loadMutex;
    bool m_hadDrive = false;  // under m_loadMutex: a drive has been chosen before
};
