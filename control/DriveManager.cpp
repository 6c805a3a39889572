/*
 * Holds the active drive and rebuilds it when the stored rudder type changes. LoadConfig runs once
 * in the constructor and then on commissioning or all-settings notices, and returns early when the
 * active drive already has the stored type. Otherwise it builds a drive through the factory or the
 * built-in bang-bang and variable types, resets it if a drive was chosen before, and swaps it in
 * under m_mutex. The old drive is destroyed after the swap, outside m_mutex.
 */
#include "control/DriveManager.h"

#include "control/BangBangDrive.h"
#include "control/ControlIds.h"
#include "control/VariableDrive.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"

#include <utility>

DriveManager::DriveManager(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, DriveUnit* driveUnit,
                           ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder, DriveFactory factory)
    : IDataItemObserver(bus),
      m_autopilot(autopilot),
      m_config(config),
      m_dataStore(dataStore),
      m_driveUnit(driveUnit),
      m_errors(errors),
      m_rudder(rudder),
      m_factory(std::move(factory))
{
    // Runs before subscribing, so the first drive exists before any notice arrives. m_hadDrive is
    // still false, so that drive keeps the stored commissioning.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

DriveManager::~DriveManager()
{
    // First, so that no notice rebuilds the drive meanwhile.
    Unsubscribe();
    // The drive is moved out under the lock and destroyed when this local goes out of scope,
    // outside m_mutex.
    std::unique_ptr<Drive> drive;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        drive = std::move(m_drive);
    }
}

std::unique_ptr<Drive> DriveManager::MakeDrive(int type)
{
    // A factory replaces the built-in types entirely, and a null result from it means no drive.
    if (m_factory) {
        return m_factory(type);
    }
    if (type == eDriveTypeBangBang) {
        return std::make_unique<BangBangDrive>(m_autopilot, m_config, m_dataStore, m_errors, m_messageQueue,
                                               m_rudder);
    }
    // Types 1 to 4 all build the variable drive, which is given the exact type.
    if (type >= eDriveTypeVariable && type <= eDriveTypeVariable4) {
        return std::make_unique<VariableDrive>(m_autopilot, m_config, m_dataStore, m_errors, m_messageQueue,
                                               m_rudder, static_cast<eDriveType>(type));
    }
    return nullptr;
}

void DriveManager::LoadConfig()
{
    std::lock_guard<PriorityInheritanceMutex> load(m_loadMutex);
    EventLogger::LogEvent("Loading Drive Configuration");
    const int type = m_config->GetIntValue(Section::cCommissioning, Key::cRudderType, 0);
    std::unique_ptr<Drive> old;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // An unchanged type keeps the drive and its state. With no drive and an unknown type, each
        // notice builds nothing and logs again.
        if (m_drive && m_drive->GetDriveType() == type) {
            return;
        }
    }
    std::unique_ptr<Drive> drive = MakeDrive(type);
    const bool created = drive != nullptr;
    if (!created) {
        EventLogger::Error("Unknown ruddertype %d - no drive", type);
    }
    // Any drive chosen after the first must be commissioned anew, also when a
    // type without a drive came between.
    if (created && m_hadDrive) {
        drive->Reset();
    }
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        old = std::move(m_drive);
        m_drive = std::move(drive);
    }
    // Example: bang-bang is active and the type becomes 9. The old drive is reset, then destroyed,
    // and m_drive stays null.
    if (old && !created) {
        // Nothing replaces it: withdraw the stored commissioning all the same.
        old->Reset();
    }
    // Stays true once set, so after a type with no drive, the next drive built is still reset.
    m_hadDrive = m_hadDrive || created;
    // `old` goes here, outside m_mutex.
}

void DriveManager::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice &&
        (item.m_configId == Control::cConfigCommissioning || item.m_configId == eConfigAll)) {
        LoadConfig();
    }
}
