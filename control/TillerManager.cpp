/*
 * Owns the tiller controllers and decides whose demand drives Power Steer. LoadConfig rebuilds the
 * map under m_mutex. The map always holds input 0, plus a controller for each external input on
 * one of the two boards with a known control type. Controllers report through SetDemand, which
 * keeps only the active input's demand, and SetControllerActive, which switches the active input
 * and may engage the pilot. GetDemandRudder reads the demand, the active input and the lever's
 * reading time as atomics, and ages external demands out. PilotEngageCallback hands control back
 * to input 0 with no demand.
 */
#include "control/TillerManager.h"

#include "control/ExternalTillerController.h"
#include "control/FollowUpTillerController.h"
#include "control/InternalTillerController.h"
#include "control/NonFollowUpTillerController.h"
#include "core/Autopilot.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {
constexpr double cTillerManagerNaN = std::numeric_limits<double>::quiet_NaN();
constexpr long long cNsPerMs = 1000000;

// Values of the tiller control type setting; any other value builds no controller for that input.
enum TillerControlType { cFollowUp = 0, cNonFollowUp = 1 };
}  // namespace

// Read on the 10 ms path, where no lock may be taken.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the demand and its reading time are read without a lock");

// m_demand starts as NaN with input 0 active, so the first LoadConfig keeps NaN as the demand.
TillerManager::TillerManager(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore,
                             MessageQueue<DataItem>* bus, Rudder* rudder)
    : IDataItemObserver(bus),
      IPilotStateObserver(autopilot, DeferRegistration{}),
      m_config(config),
      m_dataStore(dataStore),
      m_rudder(rudder),
      m_demand(cTillerManagerNaN)
{
    // Loading before subscribing keeps Update from starting a second LoadConfig while this first
    // one is under way.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
    RegisterPilotStateObserver();
}

TillerManager::~TillerManager()
{
    UnregisterPilotStateObserver();
    Unsubscribe();
}

void TillerManager::Update(const DataItem& item)
{
    if (m_settings.IsReloadNotice(item)) {
        LoadConfig();
    }
}

void TillerManager::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Tiller module");
    // Receives the old controllers so that they are destroyed only after m_mutex is released.
    std::map<int, std::unique_ptr<TillerController>> previous;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        previous.swap(m_controllers);
        m_controllers[cInternalInput] = std::make_unique<InternalTillerController>(m_messageQueue, this, m_dataStore);
        {
            std::lock_guard<PriorityInheritanceMutex> demandLock(m_demandMutex);
            // The internal tiller takes over the demand as readers saw it: a
            // silent lever's last demand must not come back as a set point.
            m_demand.store(GetDemandRudder());
            m_activeInput.store(cInternalInput);
        }
        const int count = m_settings.ReadInputCount(m_config);
        for (int input = Tiller::cFirstExternalInput; input < Tiller::cFirstExternalInput + count; ++input) {
            const std::string section = m_settings.InputSection(input);
            const eSenderId sender = Sender::GetSenderIdFromString(m_config->GetStringValue(section, Key::cSource));
            // An input on any other source gets no controller, so a later activation of it logs
            // the missing-input error.
            if (sender != eSenderInterfaceBoard && sender != eSenderAnalogueBoard) {
                continue;
            }
            switch (m_config->GetIntValue(section, Key::cTillerControlType, cFollowUp)) {
            case cFollowUp:
                m_controllers[input] =
                    std::make_unique<FollowUpTillerController>(m_config, m_messageQueue, this, input);
                break;
            case cNonFollowUp:
                m_controllers[input] =
                    std::make_unique<NonFollowUpTillerController>(m_config, m_messageQueue, m_rudder, this, input);
                break;
            default:
                break;
            }
        }
    }
    // The old controllers go without the lock held: off the bus thread,
    // unsubscribing waits for an Update of theirs, which may want the lock.
    previous.clear();
}

// An external demand counts only while its lever was heard within cMaxLeverAgeMs. A lever heard
// 1200 ms ago gives 1200 > 1000, so the result is NaN even with a finite demand stored.
double TillerManager::GetDemandRudder() const
{
    // Writers store the reading time before the input or demand it belongs
    // to; loading them the other way round never pairs a new input or demand
    // with an older reading time.
    const int active = m_activeInput.load();
    const double demand = m_demand.load();
    if (active != cInternalInput) {
        const long long heardNs = m_activeHeardNs.load();
        if (heardNs == ExternalTillerController::cNeverHeard ||
            Clock::SteadyNs() - heardNs > cMaxLeverAgeMs * cNsPerMs) {
            return cTillerManagerNaN;
        }
    }
    // Whatever a board sends, only a finite demand may reach the drive law.
    return std::isfinite(demand) ? demand : cTillerManagerNaN;
}

// Holding m_demandMutex makes the active-input check and the store one step, so MakeActiveLocked,
// PilotEngageCallback or LoadConfig cannot change the active input between them.
void TillerManager::SetDemand(int input, double demand)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_demandMutex);
    if (input != m_activeInput.load()) {
        return;
    }
    if (input != cInternalInput) {
        // The heard time is stored before the demand, matching the reader's load order, so a
        // reader that sees the new demand also sees the new time.
        m_activeHeardNs.store(Clock::SteadyNs());
    }
    m_demand.store(demand);
}

// Activating the input that is already active returns at once, so a repeated activation neither
// re-engages the pilot nor resends the control signal.
void TillerManager::SetControllerActive(int input, bool engage)
{
    if (input == m_activeInput.load()) {
        return;
    }
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        if (m_controllers.count(input) == 0) {
            EventLogger::LogEvent("Error: Tiller Input %u activation, but input does not exist",
                                  static_cast<unsigned>(input));
            return;
        }
        if (ExternalTillerController* current = ExternalLocked(m_activeInput.load())) {
            current->SendControlSignal(false);
        }
        MakeActiveLocked(input);
    }
    if (input == cInternalInput) {
        EventLogger::LogEvent("Internal Tiller Control Active");
        return;
    }
    // Without engage, the input takes over the demand but the pilot mode and engagement stay as
    // they are.
    if (engage) {
        m_autopilot->ChangeMode(ePilotModePowerSteer);
        if (m_autopilot->Engage(true)) {
            // The engage callback handed control back to input 0 meanwhile.
            std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
            // Checked again because m_mutex was let go around the mode change and the engagement.
            if (m_controllers.count(input) != 0) {
                MakeActiveLocked(input);
            }
        }
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    if (ExternalTillerController* controller = ExternalLocked(input)) {
        controller->SendControlSignal(true);
    }
    EventLogger::LogEvent("Tiller Input %u Active", static_cast<unsigned>(input));
}

// An announced instance of 3 gives 0x2000 | 3 = 0x2003. Input 0, or an active input without an
// external controller, gives 0x1F00.
uint16_t TillerManager::GetActiveTillerIndicator()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    if (const ExternalTillerController* controller = ExternalLocked(m_activeInput.load())) {
        return static_cast<uint16_t>(cDisplayIndicator | controller->ActiveInstance());
    }
    return cPilotIndicator;
}

// Each call makes input 0 active with a NaN demand and then resets the internal tiller, taking the
// two locks in the documented order.
void TillerManager::PilotEngageCallback()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    {
        std::lock_guard<PriorityInheritanceMutex> demandLock(m_demandMutex);
        // No demand for the instant before the reset below gives one.
        m_demand.store(cTillerManagerNaN);
        m_activeInput.store(cInternalInput);
    }
    const auto internal = m_controllers.find(cInternalInput);
    if (internal != m_controllers.end()) {
        // Input 0's entry is only ever created as an InternalTillerController in LoadConfig, and
        // the static_cast relies on that.
        static_cast<InternalTillerController*>(internal->second.get())->Reset();
    }
}

void TillerManager::MakeActiveLocked(int input)
{
    // Input 0, or an input without an external controller, keeps cNeverHeard. GetDemandRudder
    // ignores the time for input 0 but gives NaN for an external input with that time.
    long long heardNs = ExternalTillerController::cNeverHeard;
    if (const ExternalTillerController* controller = ExternalLocked(input)) {
        heardNs = controller->LastInputNs();
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_demandMutex);
    // The time is stored before the input, the order GetDemandRudder relies on when it loads the
    // input first.
    m_activeHeardNs.store(heardNs);
    m_activeInput.store(input);
}

ExternalTillerController* TillerManager::ExternalLocked(int input) const
{
    if (input == cInternalInput) {
        return nullptr;
    }
    const auto found = m_controllers.find(input);
    return found == m_controllers.end() ? nullptr : dynamic_cast<ExternalTillerController*>(found->second.get());
}
