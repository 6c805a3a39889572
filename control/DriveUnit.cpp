/*
 * Loads the drive-unit settings from the commissioning section into a map keyed by instance. It
 * reloads them whenever a configuration notice for that section, or for all sections, arrives on
 * the bus, and hands a copy of the whole map to the sink after each load. The copy is taken under
 * m_mapMutex, which is released before the sink is called, so the sink can itself call
 * GetDriveUnits. The static check run each control step is separate: it looks for recent
 * configured and uptime fields from any drive unit, publishes a three-level status and sets or
 * clears two alarms.
 */
#include "control/DriveUnit.h"

#include "control/ControlIds.h"
#include "control/IDriveUnitSink.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"

#include <memory>
#include <string>
#include <utility>

namespace {
constexpr eFieldId cFieldDriveUnitStatus = static_cast<eFieldId>(0x1A1A);
constexpr eFieldId cFieldControllerConfigured = static_cast<eFieldId>(0x1B00);
constexpr eFieldId cFieldUptime = static_cast<eFieldId>(0x5120);
// Matches a drive unit of any instance, so one heard unit is enough for the check below.
constexpr unsigned short cAnyDriveUnit = PackSender(eSenderDriveUnit, eInstanceAny);
constexpr int cHeardWithinMs = 100;
constexpr eSenderInstance cFirstDriveUnit = static_cast<eSenderInstance>(0);

}  // namespace

DriveUnit::DriveUnit(ConfigManager* config, MessageQueue<DataItem>* bus) : IDataItemObserver(bus), m_config(config)
{
    // m_sink is still nullptr here, so this load only fills the map. A sink set later reads the
    // map through GetDriveUnits or receives it on the next load.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

DriveUnit::~DriveUnit()
{
    // First, so that no notice reloads into a map being emptied.
    Unsubscribe();
    std::lock_guard<std::mutex> lock(m_mapMutex);
    m_driveUnits.clear();
}

void DriveUnit::LoadConfig()
{
    // Held across the whole load, including the sink call. A load from the constructor and one
    // from the bus thread therefore cannot interleave, and a sink replaced by SetDriveUnitSink is
    // not called after that returns.
    std::lock_guard<PriorityInheritanceMutex> load(m_loadMutex);
    DriveUnitConfiguration record;
    record.clutchMode = m_config->GetIntValue(Section::cCommissioning, Key::cClutchMode, 0);
    // Kept as read, even "nan": the request handler refuses to send a voltage
    // it cannot express, rather than sending 0 V in its place.
    record.clutchVoltage = m_config->GetDoubleValue(Section::cCommissioning, Key::cPullInVoltage, 0.0);
    record.holdVoltage = m_config->GetDoubleValue(Section::cCommissioning, Key::cHoldVoltage, 0.0);
    record.driveType = m_config->GetIntValue(Section::cCommissioning, Key::cRudderType, 0);

    DriveUnitConfigurationMap driveUnits;
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        // Only the entry for instance 0 is overwritten; any other entries stay as they were.
        m_driveUnits[cFirstDriveUnit] = record;
        // The snapshot is taken inside the map lock, and the sink is called after that lock is
        // released.
        driveUnits = m_driveUnits;
    }
    if (m_sink != nullptr) {
        m_sink->UpdateDriveUnit(driveUnits);
    }
}

void DriveUnit::SetDriveUnitSink(IDriveUnitSink* sink)
{
    std::lock_guard<PriorityInheritanceMutex> load(m_loadMutex);
    m_sink = sink;
}

DriveUnitConfigurationMap DriveUnit::GetDriveUnits() const
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    return m_driveUnits;
}

void DriveUnit::Update(const DataItem& item)
{
    // Notices for any other section are ignored, so unrelated configuration changes do not reload
    // or resend.
    if (item.m_senderId == eSenderConfigNotice &&
        (item.m_configId == Control::cConfigCommissioning || item.m_configId == eConfigAll)) {
        LoadConfig();
    }
}

// 10 ms path.
bool DriveUnit::DriveUnitConfigured(DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus)
{
    std::shared_ptr<DataElement> element;
    const bool configured =
        dataStore->RetrieveDataElement(cFieldControllerConfigured, cAnyDriveUnit, element, cHeardWithinMs);
    // A configured unit counts as present without a second lookup. The uptime field is only
    // checked when no configured field arrived within 100 ms.
    const bool present =
        configured || dataStore->RetrieveDataElement(cFieldUptime, cAnyDriveUnit, element, cHeardWithinMs);

    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    // The status is 2 when configured, 1 when heard but not configured and 0 when nothing is
    // heard. For example, an uptime within 100 ms with no configured field gives 1.
    item.AddIntegerDataElement(cFieldDriveUnitStatus, configured ? 2 : (present ? 1 : 0), present);
    bus->PublishData(std::move(item));

    // A configured unit clears both alarms. A unit that is heard but not configured raises only
    // the second one.
    errors->Error(eErrorPilotControllerDisconnected, !present);
    errors->Error(eErrorPilotControllerNotConfigured, !configured);
    return configured;
}
