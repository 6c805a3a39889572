#pragma once
#include "boards/FirmwareUpdateInfo.h"
#include "boards/FirmwareUpdateStateMachine.h"

#include <cstddef>
#include <cstdint>

// The boot loader's stages: wake it and ask its version (Initial), send the
// file in 24-byte pieces (Upload), have it restart (Reset), done (Complete).
// Every stage gives up after 15 unanswered tries.

// Wake-up packets to the board's multicast port alternate with commands to
// the boot loader (codes 0, 3 and 7). The alternation counts this update's
// calls only, so several updates at once each wake their own board.
class Initial final : public IUpdateState {
public:
    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                        unsigned char* data, unsigned long length) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                     int socket, sockaddr_in destination) override;

private:
    unsigned m_calls = 0;
    int m_tries = 0;
};

// Sends each piece until the board echoes its counter, then the next.
class Upload final : public IUpdateState {
public:
    static constexpr std::size_t cPieceSize = 24;

    // Publishes progress 0.
    Upload(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus);
    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                        unsigned char* data, unsigned long length) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                     int socket, sockaddr_in destination) override;
    void Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus) override;

private:
    bool m_acknowledged = true;
    int64_t m_bytesSent = 0;
    int m_tries = 0;
    uint8_t m_buffer[BootLoaderCommand::cSize + cPieceSize] = {};
    std::size_t m_pieceLength = 0;
};

// Asks the board to restart into the new image until it echoes the counter.
class Reset final : public IUpdateState {
public:
    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                        unsigned char* data, unsigned long length) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                     int socket, sockaddr_in destination) override;

private:
    int m_tries = 0;
};

class Complete final : public IUpdateState {
public:
    bool Completed() override { return true; }
    void HandleResponse(FirmwareUpdateStateMachine&, FirmwareUpdateInfo&, MessageQueue<DataItem>*, unsigned char*,
                        unsigned long) override
    {
    }
    void SendCommand(FirmwareUpdateStateMachine&, FirmwareUpdateInfo&, MessageQueue<DataItem>*, int,
                     sockaddr_in) override
    {
    }
};

// What the update publishes, from the board's own sender address.
namespace FirmwareStatus {
constexpr eFieldId cProgressField = static_cast<eFieldId>(0x5130);
constexpr eFieldId cStatusField = static_cast<eFieldId>(0x5131);
constexpr eFieldId cLoaderVersionField = static_cast<eFieldId>(0x5132);
constexpr eFieldId cTextField = static_cast<eFieldId>(0xFF00);

constexpr int cProgressStarted = -1;
constexpr int cProgressFailed = 101;
constexpr int cProgressAcknowledged = 102;

void PublishProgress(const FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus, int progress);
}  // namespace FirmwareStatus
