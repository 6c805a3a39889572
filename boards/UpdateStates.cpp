/*
 * Implements the boot-loader update stages that FirmwareUpdateStateMachine drives, calling
 * SendCommand to transmit and HandleResponse for each datagram received. A stage moves to the next
 * by calling machine.SetState. All stages share FirmwareUpdateInfo, whose command (code, counter,
 * token) each stage changes before writing it out. A reply counts only at exactly cResponseSize
 * bytes with the magic word, and its echoed counter ties it to the latest command. Progress and
 * status go onto the bus as DataItems carrying the board's own sender and instance.
 */
#include "boards/UpdateStates.h"

#include "core/EventLogger.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolCompiler.h"

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <utility>

namespace {
constexpr unsigned long cResponseSize = 19;
constexpr int cMaxTries = 15;
constexpr uint8_t cCodeVersion = 0;
constexpr uint8_t cCodePrepare = 3;
constexpr uint8_t cCodeStart = 7;
constexpr uint8_t cCodeData = 4;
constexpr uint8_t cCodeRestart = 9;

uint16_t ReadU16(const unsigned char* bytes)
{
    // Little-endian: bytes {0x34, 0x12} give 0x1234.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool Accepted(const unsigned char* data, unsigned long length)
{
    return length == cResponseSize && ReadU16(data) == BootLoaderCommand::cMagic;
}

uint16_t EchoedCounter(const unsigned char* data)
{
    // The board echoes the counter of the command it answers at byte offset 4.
    return ReadU16(data + 4);
}

bool SendDatagram(int socket, const sockaddr_in& destination, const uint8_t* bytes, std::size_t length)
{
    // Non-blocking and without SIGPIPE. A failed or partial send counts as failure, so the stage
    // aborts instead of waiting.
    const ssize_t sent = sendto(socket, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    return sent == static_cast<ssize_t>(length);
}

bool SendBareCommand(int socket, const sockaddr_in& destination, const BootLoaderCommand& command)
{
    uint8_t bytes[BootLoaderCommand::cSize];
    command.Write(bytes);
    return SendDatagram(socket, destination, bytes, sizeof bytes);
}

// The board-protocol command that makes the board start its boot loader.
void SendWakeUp(const FirmwareUpdateInfo& info)
{
    OVProtocolBuffer packet;
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0),
                                    OVProtocolHeader::cCurrentVersion, eMessageCommand, eBitFieldFirmwareStart);
    OVProtocolCompiler::SetRecipient(packet, info.senderId, info.instance);
    if (!OVProtocolCompiler::AddChecksum(packet)) {
        return;
    }
    // Drive units listen on their own multicast port, while every other board gets the wake-up on
    // the board traffic port.
    const uint16_t port = info.senderId == eSenderDriveUnit ? Multicast::cDriveUnitPort : Multicast::cBoardTrafficPort;
    MulticastSenderFactory::Create(port)->Send(packet);
}

void PublishText(const FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus, const char* text)
{
    DataItem item(info.senderId, info.instance, eLinkGeneral, nullptr, eConfigNone);
    item.AddMetaDataElement(FirmwareStatus::cStatusField, text, false);
    bus->PublishData(std::move(item));
}
}  // namespace

void FirmwareStatus::PublishProgress(const FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus, int progress)
{
    DataItem item(info.senderId, info.instance, eLinkGeneral, nullptr, eConfigNone);
    item.AddIntegerDataElement(cProgressField, progress, true);
    bus->PublishData(std::move(item));
}

void Initial::SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                          int socket, sockaddr_in destination)
{
    ++m_calls;
    // Odd calls (1, 3, 5, …) send the wake-up and even calls send the boot-loader command, so the
    // board gets a wake-up before each try.
    if (m_calls % 2 == 1) {
        SendWakeUp(info);
        return;
    }
    // The counter is bumped on every try, including the one that is about to abort.
    ++info.command.counter;
    ++m_tries;
    // The check comes before the send, so at most 15 commands go out and the 16th even call
    // aborts.
    if (m_tries > cMaxTries) {
        EventLogger::Error("Firmware Update: Failed to contact remote endpoint");
        Abort(machine, info, bus);
        return;
    }
    if (!SendBareCommand(socket, destination, info.command)) {
        EventLogger::Error("Firmware Update: Failed to send update command");
        Abort(machine, info, bus);
    }
}

void Initial::HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info,
                             MessageQueue<DataItem>* bus, unsigned char* data, unsigned long length)
{
    if (!Accepted(data, length)) {
        return;
    }
    // The token from the reply is carried in every later command, including those of the Upload
    // and Reset stages.
    info.command.token = ReadU16(data + 10);
    m_tries = 0;
    // The code in the reply picks the next command: version leads to prepare, prepare to start,
    // and start to the data upload. Any other code leaves the command unchanged, so the same one
    // is retried.
    switch (data[6]) {
        case cCodeVersion: {
            info.command.code = cCodePrepare;
            EventLogger::LogEvent("Board %s has Bootloader Version %d.%02d", info.name.c_str(),
                                  static_cast<int>(data[8]), static_cast<int>(data[9]));
            DataItem item(info.senderId, info.instance, eLinkGeneral, nullptr, eConfigNone);
            // Major and minor are packed into one integer, so version bytes 1 and 5 log as "1.05"
            // and publish as 261.
            item.AddIntegerDataElement(FirmwareStatus::cLoaderVersionField, data[8] << 8 | data[9], false);
            bus->PublishData(std::move(item));
            break;
        }
        case cCodePrepare:
            info.command.code = cCodeStart;
            PublishText(info, bus, "Loading...");
            break;
        case cCodeStart:
            info.command.code = cCodeData;
            machine.SetState(std::make_unique<Upload>(info, bus));
            break;
        default:
            break;
    }
}

Upload::Upload(FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus)
{
    FirmwareStatus::PublishProgress(info, bus, 0);
}

void Upload::SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                         int socket, sockaddr_in destination)
{
    // m_acknowledged starts true, so the first call reads the first piece. A piece is resent
    // unchanged until HandleResponse acknowledges it.
    if (m_acknowledged) {
        m_acknowledged = false;
        if (info.AtEnd()) {
            FirmwareStatus::PublishProgress(info, bus, FirmwareStatus::cProgressAcknowledged);
            machine.SetState(std::make_unique<Reset>());
            return;
        }
        // The piece is read in after the command header within m_buffer, so one datagram carries
        // header plus data.
        const long got = info.ReadPiece(m_buffer + BootLoaderCommand::cSize, cPieceSize);
        if (got < 0) {
            EventLogger::Error("Firmware Update: Failure reading firmware file");
            Abort(machine, info, bus);
            return;
        }
        m_pieceLength = static_cast<std::size_t>(got);
        m_bytesSent += got;
        // The file is never empty (refused when opened), and bytes sent never
        // pass its size, so this stays within 0..100.
        const double share = static_cast<double>(m_bytesSent) / static_cast<double>(info.fileSize);
        // For example, a 48-byte file publishes 50 after the first 24-byte piece and 100 after the
        // second.
        FirmwareStatus::PublishProgress(info, bus, static_cast<int>(share * 100.0));
        ++info.command.counter;
        // The header is written only after the counter has been bumped, so the board echoes the
        // new value.
        info.command.Write(m_buffer);
    }
    if (m_pieceLength == 0) {
        // If nothing was read and the file is not at its end, only the header is sent.
        if (info.AtEnd()) {
            // A file that ends on a piece boundary: nothing left to send.
            m_acknowledged = true;
            return;
        }
        EventLogger::Debug("FirmwareUpdate: Unexpected 0-length read");
    }
    // Unlike Initial, the send happens before the limit check, so the 16th unanswered datagram
    // still goes out before the abort.
    ++m_tries;
    const bool sent = SendDatagram(socket, destination, m_buffer, BootLoaderCommand::cSize + m_pieceLength);
    if (m_tries > cMaxTries || !sent) {
        EventLogger::Error("Firmware Update: Exceeded retry count in upload state");
        Abort(machine, info, bus);
    }
}

void Upload::HandleResponse(FirmwareUpdateStateMachine&, FirmwareUpdateInfo& info, MessageQueue<DataItem>*,
                            unsigned char* data, unsigned long length)
{
    // Only an echo of the current piece's counter counts, so a late answer to an earlier piece is
    // ignored.
    if (Accepted(data, length) && EchoedCounter(data) == info.command.counter) {
        m_acknowledged = true;
        m_tries = 0;
    }
}

void Upload::Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus)
{
    // The failed-progress value is published before the base abort runs.
    FirmwareStatus::PublishProgress(info, bus, FirmwareStatus::cProgressFailed);
    IUpdateState::Abort(machine, info, bus);
}

void Reset::SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info, MessageQueue<DataItem>* bus,
                        int socket, sockaddr_in destination)
{
    // Every try gets a fresh counter, so only an echo of the latest restart command completes the
    // update.
    info.command.code = cCodeRestart;
    ++info.command.counter;
    const bool sent = SendBareCommand(socket, destination, info.command);
    ++m_tries;
    if (!sent || m_tries > cMaxTries) {
        EventLogger::Error("Firmware Update: Exceeded retry count in reset state");
        Abort(machine, info, bus);
    }
}

void Reset::HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& info,
                           MessageQueue<DataItem>* bus, unsigned char* data, unsigned long length)
{
    // The code byte is not checked: the board answers the restart with the counter.
    if (m_tries == 0 || !Accepted(data, length) || EchoedCounter(data) != info.command.counter) {
        // Before the first restart command is sent, the counter still holds the last data piece's
        // value, so without the m_tries check a repeated answer to that piece would complete the
        // update.
        return;
    }
    EventLogger::LogEvent("Firmware Update Completed for board %s", info.name.c_str());
    DataItem item(info.senderId, info.instance, eLinkGeneral, nullptr, eConfigNone);
    item.AddMetaDataElement(FirmwareStatus::cStatusField, "Loaded OK", false);
    item.AddMetaDataElement(FirmwareStatus::cTextField, "Re-starting...", false);
    bus->PublishData(std::move(item));
    machine.SetState(std::make_unique<Complete>());
}
