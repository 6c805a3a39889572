/*
 * Handles the pilot's own demand input. It subscribes to the adjust and set-point fields, turns
 * each item into a demand, and hands it to the manager for input 0 after making that input active.
 * Reset holds the rudder by making the damped rudder angle the demand.
 */
#include "control/InternalTillerController.h"

#include "control/ControlIds.h"
#include "control/TillerManager.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/PilotCommand.h"
#include "core/Round.h"

#include <cmath>
#include <limits>

namespace {
constexpr double cInternalTillerControllerNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

InternalTillerController::InternalTillerController(MessageQueue<DataItem>* bus, TillerManager* manager,
                                                   DataStore* dataStore)
    : TillerController(bus, manager, TillerManager::cInternalInput), m_dataStore(dataStore)
{
    m_messageQueue->Subscribe(cFieldAdjustDemand, this);
    m_messageQueue->Subscribe(cFieldDemandSetPoint, this);
}

InternalTillerController::~InternalTillerController()
{
    Unsubscribe();
}

double InternalTillerController::Reset()
{
    // If no damped angle is retrieved, NaN is passed on as the demand.
    double rudder = cInternalTillerControllerNaN;  // left as it is when there is no angle
    m_dataStore->RetrieveFloatDataDamped(Control::cFieldRudderAngle, cPilotSenderAddress, rudder);
    m_manager->SetDemand(m_input, rudder);
    return rudder;
}

void InternalTillerController::Update(const DataItem& item)
{
    double demand = cInternalTillerControllerNaN;
    // If one item carries both fields, the element that comes last decides the demand.
    for (const auto& element : item.m_elements) {
        if (element->m_fieldId == cFieldAdjustDemand) {
            double base = m_manager->GetDemandRudder();
            // For example, with no finite demand, a rudder angle of 3.4 and an adjust of +2, the
            // result is round(5.4) = 5.
            if (!std::isfinite(base)) {
                base = cInternalTillerControllerNaN;
                // No age limit: any rudder angle the pilot has published.
                m_dataStore->RetrieveFloatData(Control::cFieldRudderAngle, cPilotSenderAddress, base, 0);
            }
            // When there is neither a demand nor a rudder angle, base stays NaN, the sum is NaN
            // and the check below skips it.
            demand = ovp::round(base + element->GetIntegerData());
        } else if (element->m_fieldId == cFieldDemandSetPoint) {
            demand = element->GetFloatData();
        }
    }
    // An item with neither field, or with a non-finite value, changes neither the active input nor
    // the demand.
    if (std::isfinite(demand)) {
        m_manager->SetControllerActive(m_input, false);
        m_manager->SetDemand(m_input, demand);
    }
}
