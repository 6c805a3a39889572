#pragma once
#include "core/Identifiers.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The boot loader's command record as it goes on the wire (little-endian):
// magic, token, counter, code.
struct BootLoaderCommand {
    static constexpr uint16_t cMagic = 0xA55A;
    static constexpr std::size_t cSize = 7;

    uint16_t magic = cMagic;
    uint16_t token = 0;    // the board's, from its latest answer in the first state
    uint16_t counter = 0;  // moved on before each new command
    uint8_t code = 0;

    void Write(uint8_t* bytes) const;
};

// One update's record: which board, where it is, and the update file. Belongs
// to the update's own thread. The file is a descriptor opened without
// following links; the destructor closes it.
struct FirmwareUpdateInfo {
    FirmwareUpdateInfo(unsigned short board, std::string address, int number);
    ~FirmwareUpdateInfo();
    FirmwareUpdateInfo(const FirmwareUpdateInfo&) = delete;
    FirmwareUpdateInfo& operator=(const FirmwareUpdateInfo&) = delete;

    // Up to `length` bytes from the file into `bytes`; the count read, or -1 on
    // a read error. A count below `length` means the end of the file, which
    // AtEnd() then reports.
    long ReadPiece(uint8_t* bytes, std::size_t length);
    bool AtEnd() const { return endOfFile; }

    eSenderId senderId;
    eSenderInstance instance;
    std::string name;     // the board's display name
    std::string address;  // dotted IPv4
    int number;           // the manager's count when this update started
    int64_t fileSize = 0;
    int file = -1;
    bool endOfFile = false;
    BootLoaderCommand command;
};
