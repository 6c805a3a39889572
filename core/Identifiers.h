#pragma once
#include <cstdint>

// Identifier types of the bus. They are open ranges: any value of the width is
// legal, so they are plain enumerations with an explicit width and only the
// values the code names itself listed here.

// What a value is; the high byte is its group (0x05 heading, 0x1A pilot, ...).
enum eFieldId : uint16_t {
    eFieldNone = 0x0000,
    eFieldLastItem = 0x9999,  // end marker of the field name table
};

// A field by its number, for tables of the fields a module reads or writes.
constexpr eFieldId FieldId(unsigned value)
{
    return static_cast<eFieldId>(value);
}

// Who produced a value.
enum eSenderId : uint8_t {
    eSenderNone = 0,       // as a read key: any sender
    eSenderAnalogueBoard = 10,
    eSenderFastnet = 11,
    eSenderNmea0183 = 12,
    eSenderCanBus = 13,
    eSenderMainInterfaceBoard = 14,
    eSenderKrb2Board = 17,
    eSenderDriveUnit = 24,
    eSenderInterfaceBoard = 30,
    eSenderPilot = 31,
    eSenderPilotHead = 32,
    eSenderConfigNotice = 151,
    eSenderNetworkNotice = 152,
};

// Which one of several units of a sender.
enum eSenderInstance : uint8_t {
    eInstanceDefault = 0xFE,  // default of a new item
    eInstanceAny = 0xFF,      // any instance in data-store reads
};

// The path an item came by.
enum eLinkId : uint32_t {
    eLinkGeneral = 0xE101,  // ordinary items; "no link" in a subscription
    eLinkPilot = 0xE102,
    eLinkFastnet = 0xE103,
    eLinkNmea0183 = 0xE104,
    eLinkCan = 0xE105,
    eLinkE = 0xE106,
    eLinkM = 0xE107,
    eLinkD = 0xE109,
    eLinkS = 0xE10A,
};

// The configuration area an item or change notice concerns.
enum eConfigId : uint8_t {
    eConfigNone = 0,
    eConfigNetwork = 20,
    eConfigAutopilot = 22,
    eConfigAll = 31,
};

// Sender address: sender in the high byte, instance in the low byte.
constexpr unsigned short PackSender(eSenderId sender, eSenderInstance instance)
{
    return static_cast<unsigned short>((static_cast<unsigned>(sender) << 8) | instance);
}
constexpr unsigned short cPilotSenderAddress = 0x1F00;
