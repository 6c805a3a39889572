/*
 * Holds one update's state and writes the boot loader command record. The command is written low
 * byte first; for example, the magic 0xA55A becomes 5A then A5. ReadPiece fills a piece from the
 * update file, retrying interrupted reads and marking the end on a short read.
 */
#include "boards/FirmwareUpdateInfo.h"

#include "core/FieldLookup.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

void BootLoaderCommand::Write(uint8_t* bytes) const
{
    bytes[0] = static_cast<uint8_t>(magic & 0xFF);
    bytes[1] = static_cast<uint8_t>(magic >> 8);
    bytes[2] = static_cast<uint8_t>(token & 0xFF);
    bytes[3] = static_cast<uint8_t>(token >> 8);
    bytes[4] = static_cast<uint8_t>(counter & 0xFF);
    bytes[5] = static_cast<uint8_t>(counter >> 8);
    bytes[6] = code;
}

// Example: board 0x0803 gives sender 8 and instance 3; the name is looked up from the sender
// alone.
FirmwareUpdateInfo::FirmwareUpdateInfo(unsigned short board, std::string boardAddress, int updateNumber)
    : senderId(static_cast<eSenderId>(board >> 8)),
      instance(static_cast<eSenderInstance>(board & 0xFF)),
      name(FieldLookup::GetStringForSenderId(static_cast<eSenderId>(board >> 8))),
      address(std::move(boardAddress)),
      number(updateNumber)
{
}

FirmwareUpdateInfo::~FirmwareUpdateInfo()
{
    if (file >= 0) {
        close(file);
    }
}

long FirmwareUpdateInfo::ReadPiece(uint8_t* bytes, std::size_t length)
{
    std::size_t got = 0;
    // read may return fewer bytes than asked, so the loop goes on until the piece is full or the
    // file ends.
    while (got < length) {
        const ssize_t part = read(file, bytes + got, length - got);
        if (part < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any error other than EINTR returns -1, even when part of the piece was already read.
            return -1;
        }
        if (part == 0) {
            endOfFile = true;
            break;
        }
        got += static_cast<std::size_t>(part);
    }
    // A short count is returned as it stands, with endOfFile already set.
    return static_cast<long>(got);
}
