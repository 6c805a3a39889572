#pragma once
#include "core/OVProtocolFieldReader.h"

#include <cstdint>

class DataElement;

// One CAN frame as a board packet carries it.
struct CanFrame {
    uint32_t identifier = 0;  // the 29-bit extended identifier
    uint8_t length = 0;       // 0 to 8
    uint8_t data[8] = {};     // the first `length` bytes are the frame's
};

// Which CAN frames a 'C' packet holds: the one answer, given to the board
// reader, which publishes a packet only when every frame in it is whole, and
// to the NMEA 2000 binding, which takes frames only from such an item. Fed one
// field at a time in the order they came, either as the packet's fields or as
// the elements the reader made of them (the two read alike, see Add).
//
// A frame is the four fields 0x6001 (identifier), 0x6002 (length), 0x6010 and
// 0x6011 (data), each once, in any order; it is complete at the fourth, and
// the next field of the four begins the next frame. Other fields belong to no
// frame. Anything else among the four is malformed, and so is the whole
// packet, for which of its frames was meant cannot be told: a field of the
// four twice before its frame is complete (a duplicate, or a frame missing
// one, whose rest would otherwise run into the next), a length above 8, one
// of the four that is not a whole number (decimals, or a width no reader
// knows), or a frame begun and not complete when the fields end. Data bytes
// past the length are not the frame's, whatever they hold.
//
// Plain value; any thread, one per packet or item.
class CanFrameFields {
public:
    enum class Step {
        NotCan,     // not one of the four: belongs to no frame
        Part,       // one of the four, its frame not yet complete
        Frame,      // completed a frame: Completed() holds it
        Malformed,  // this field or one before it: no frame of the packet is whole
    };

    // One field: its identifier, whether it is a whole number (no decimals)
    // and its value's low 32 bits, as the bus item carries it.
    Step Add(uint16_t fieldId, bool wholeNumber, uint32_t value);
    // A field of the packet as read from its bytes.
    Step Add(const OVProtocolFieldReader::Field& field);
    // An element the reader made of a field: an integer element is a whole
    // number with the field's low 32 bits, a real one a field with decimals.
    Step Add(const DataElement& element);

    // After the last field: every frame begun was completed, none malformed.
    bool Whole() const { return !m_malformed && m_seen == 0; }
    const CanFrame& Completed() const { return m_completed; }

private:
    Step Fault();

    unsigned m_seen = 0;  // one bit per field of the four, of the frame being read
    bool m_malformed = false;
    uint32_t m_identifier = 0;
    uint32_t m_length = 0;
    uint32_t m_bytes0To3 = 0;
    uint32_t m_bytes4To7 = 0;
    CanFrame m_completed;
};
