#pragma once
#include "core/ePilotMode.h"
#include "core/eTackGybe.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builders of every Fastnet frame the pilot sends. Static operations only;
// each returns a new frame with its header checksum set over the header as
// built.
//
// Frame: [destination][source][body length][command][header checksum] then
// the body; the length counts the bytes after the five header bytes.
//
// Threads: any (output, maintenance and bus threads, and whoever raises or
// clears an alarm). The only shared state is m_sequence, whose read and
// increment are one atomic operation, so two frames built at once never get
// the same sequence byte.
class FastnetCompiler {
public:
    // Header offsets and sizes, shared with the sender's checks.
    static constexpr std::size_t cHeaderSize = 5;
    static constexpr std::size_t cLengthOffset = 2;
    static constexpr std::size_t cCommandOffset = 3;
    static constexpr std::size_t cChecksumOffset = 4;
    static constexpr std::size_t cMaxChannelsPerFrame = 9;
    static constexpr uint8_t cDataCommand = 0x01;
    // Every node; the pilot's data node and its system node (acknowledgements,
    // time, labels, menus, bearing mode).
    static constexpr uint8_t cAllNodes = 0xFF;
    static constexpr uint8_t cPilotNode = 0x12;
    static constexpr uint8_t cPilotSystemNode = 0x05;

    // [0xFF][source][0][command][checksum]: the start of a data frame.
    static std::vector<unsigned char> BuildHeader(uint8_t source, uint8_t command);
    // Append and rewrite the length byte; the checksum is left as it was
    // (the sender recomputes it before sending).
    static void AddByteToBuffer(std::vector<unsigned char>& frame, uint8_t byte);
    // [channel][format] and the value's low 2 or 4 bytes (by format), most
    // significant first.
    static void AddDataToBuffer(std::vector<unsigned char>& frame, uint8_t channel, uint32_t value, uint8_t format);

    // Echoes the sequence of the frame being acknowledged.
    static std::vector<unsigned char> BuildAck(uint8_t destination, uint8_t sequence);
    static std::vector<unsigned char> BuildAlarmClear();
    static std::vector<unsigned char> BuildAlarmSet(uint8_t source, uint8_t b6, uint8_t b8);
    static std::vector<unsigned char> BuildAnnounce(uint8_t source);
    // The length byte says 5 although six bytes follow the header: the last
    // zero lies outside the counted body, as displays expect.
    static std::vector<unsigned char> BuildCalibrationChange(uint8_t source, uint8_t destination, uint8_t b6,
                                                             uint8_t command, uint8_t b7, int value);
    // At most nine channels per frame; the caller sends the rest in further
    // frames. The length byte still counts every channel given, capped at 28.
    static std::vector<unsigned char> BuildChannelEnable(uint8_t source, std::vector<unsigned char> channels);
    // Null texts count as empty.
    static std::vector<unsigned char> BuildLatLong(uint8_t source, const char* latitude, const char* longitude);
    static std::vector<unsigned char> BuildMOB(uint8_t b6);
    static std::vector<unsigned char> BuildPilotStatus(bool engaged, ePilotMode mode, eTackGybe tackGybe);
    // Texts of labels and menus are exactly 10 characters: cut or padded
    // with blanks, '_' sent as a blank.
    static std::vector<unsigned char> BuildSetLabel(uint8_t channel, uint8_t b6, std::string label);
    static std::vector<unsigned char> BuildSetMenu(uint8_t source, std::string name, uint16_t menuId, uint8_t b10);
    static std::vector<unsigned char> BuildSetMenuItem(uint8_t source, uint16_t menuId, uint8_t slot, uint8_t channel,
                                                       std::string label);

private:
    // The sequence byte for the next sequenced frame (low 8 bits; the
    // counter wraps every 256 frames, 255 -> 0).
    static uint8_t NextSequence();

    // Starts at 0 with the process and is never reset.
    static std::atomic<unsigned int> m_sequence;
};
