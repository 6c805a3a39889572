#include "control/ShipModel.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"

#include <utility>

// The sea trial is not part of this build; the model is read from the settings only.
class SeaTrial {};

namespace {
constexpr eFieldId cFieldSeaTrialSpeed = static_cast<eFieldId>(0x1A49);
}  // namespace

ShipModel::ShipModel(Autopilot* /*autopilot*/, ConfigManager* config, DataStore* dataStore,
                     ErrorHandler* /*errors*/, MessageQueue<DataItem>* bus, Rudder* /*rudder*/)
    : m_config(config), m_dataStore(dataStore), m_bus(bus)
{
    m_seaTrialSpeed = m_config->GetDoubleValue(Section::cCommissioning, Key::cSeaTrialSpeed, 0.0);
    m_f = m_config->GetDoubleValue(Section::cModel, Key::cModelF, 0.0);
    m_rlf = m_config->GetDoubleValue(Section::cModel, Key::cModelRLF, 0.01);
    m_tau = m_config->GetDoubleValue(Section::cModel, Key::cModelTau, 0.0);

    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddFloatDataElement(cFieldSeaTrialSpeed, m_seaTrialSpeed.load(), false);
    m_bus->PublishData(std::move(item));
}

ShipModel::~ShipModel() = default;
