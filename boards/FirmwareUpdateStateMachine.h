#pragma once
#include "core/DataItem.h"
#include "core/MessageQueue.h"

#include <memory>
#include <netinet/in.h>

struct FirmwareUpdateInfo;
class FirmwareUpdateStateMachine;

// One stage of talking to a board's boot loader. Each pass of the update loop
// calls SendCommand once, then HandleResponse for a datagram that came back
// from the board. The base Abort is the common failure: "Load Failed" and the
// end of the update.
class IUpdateState {
public:
    virtual bool Completed() { return false; }
    virtual void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info,
                                MessageQueue<DataItem>* bus, unsigned char* data, unsigned long length) = 0;
    virtual void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info,
                             MessageQueue<DataItem>* bus, int socket, sockaddr_in destination) = 0;
    virtual ~IUpdateState() = default;
    virtual void Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus);
};

// The current stage of one update; starts in Initial. A state that changes the
// stage from inside its own call stays alive until that call has returned.
// Belongs to the update's thread.
class FirmwareUpdateStateMachine {
public:
    FirmwareUpdateStateMachine();
    ~FirmwareUpdateStateMachine();
    FirmwareUpdateStateMachine(const FirmwareUpdateStateMachine&) = delete;
    FirmwareUpdateStateMachine& operator=(const FirmwareUpdateStateMachine&) = delete;

    bool Completed();
    void HandleResponse(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus, unsigned char* data,
                        unsigned long length);
    void SendCommand(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus, int socket, sockaddr_in destination);
    // The common failure from whatever stage the update is in.
    void Abort(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus);

    void SetState(std::unique_ptr<IUpdateState> state);

private:
    std::unique_ptr<IUpdateState> m_state;
    // The stage replaced during the running call; dropped when the call returns.
    std::unique_ptr<IUpdateState> m_retired;
};
