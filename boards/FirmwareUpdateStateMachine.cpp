/*
 * Forwards each call to the current IUpdateState, starting from Initial. A state may replace
 * itself through SetState. The replaced state is kept in m_retired and freed only after the
 * forwarded call returns. The shared Abort publishes failed progress and a "Load Failed" status,
 * then moves to Complete.
 */
#include "boards/FirmwareUpdateStateMachine.h"

#include "boards/FirmwareUpdateInfo.h"
#include "boards/UpdateStates.h"
#include "core/EventLogger.h"

#include <utility>

// Any state, whatever its own handling, reports a failure this way through the machine's Abort.
void IUpdateState::Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus)
{
    EventLogger::Error("Firmware Update Aborted");
    DataItem item(info.senderId, info.instance, eLinkGeneral, nullptr, eConfigNone);
    item.AddIntegerDataElement(FirmwareStatus::cProgressField, FirmwareStatus::cProgressFailed, true);
    item.AddMetaDataElement(FirmwareStatus::cStatusField, "Load Failed", false);
    bus->PublishData(std::move(item));
    machine.SetState(std::make_unique<Complete>());
}

FirmwareUpdateStateMachine::FirmwareUpdateStateMachine() : m_state(std::make_unique<Initial>()) {}

FirmwareUpdateStateMachine::~FirmwareUpdateStateMachine() = default;

bool FirmwareUpdateStateMachine::Completed()
{
    return m_state->Completed();
}

void FirmwareUpdateStateMachine::HandleResponse(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                                                unsigned char* data, unsigned long length)
{
    m_state->HandleResponse(*this, info, bus, data, length);
    m_retired.reset();
}

void FirmwareUpdateStateMachine::SendCommand(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus, int socket,
                                             sockaddr_in destination)
{
    m_state->SendCommand(*this, info, bus, socket, destination);
    m_retired.reset();
}

void FirmwareUpdateStateMachine::Abort(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus)
{
    // The qualified call runs the base Abort directly, bypassing any override in the current
    // state.
    m_state->IUpdateState::Abort(*this, info, bus);
    m_retired.reset();
}

void FirmwareUpdateStateMachine::SetState(std::unique_ptr<IUpdateState> state)
{
    // The caller may be the state being replaced: keep it until its call returns.
    m_retired = std::move(m_state);
    m_state = std::move(state);
}
