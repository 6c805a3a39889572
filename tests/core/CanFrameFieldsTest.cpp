/*
 * Checks CanFrameFields, which gathers CAN frames from the numeric fields of a board packet: each
 * frame is an identifier, a length and two four-byte data fields, in any order, with unrelated
 * fields skipped. A packet is built with OVProtocolCompiler and then read twice. One reading comes
 * straight from OVProtocolFieldReader, the other from a DataItem made of the same fields; each
 * field is fed to Add, and Completed is taken whenever Add reports a frame. Both readings must
 * give the same frames, or both must be malformed.
 */
#include "core/CanFrameFields.h"

#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolFieldReader.h"
#include "core/OVProtocolHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Decimals above 0 make the reader hand the field on as a real. Wide writes the field as 8 bytes,
// of which the expected frames use only the low 32 bits.
struct WrittenField {
    uint16_t identifier;
    int64_t value;
    uint8_t decimals = 0;
    bool wide = false;  // an 8-byte field
};

// The frames of the fields, or "malformed": each frame as
// "identifier/length:data bytes".
std::string Describe(bool whole, const std::vector<CanFrame>& frames)
{
    if (!whole) {
        return "malformed";
    }
    std::string text;
    for (const CanFrame& frame : frames) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%X/%u:", text.empty() ? "" : " ", frame.identifier, frame.length);
        text += part;
        for (unsigned i = 0; i < 8; ++i) {
            std::snprintf(part, sizeof part, "%02X", frame.data[i]);
            text += part;
        }
    }
    return text;
}

// The step handler takes its field as auto, so one Read serves both reader fields and the item's
// data elements.
template <typename Feed>
std::string Read(Feed feed)
{
    CanFrameFields fields;
    std::vector<CanFrame> frames;
    bool malformed = false;
    feed([&](auto const& each) {
        switch (fields.Add(each)) {
        case CanFrameFields::Step::Frame:
            frames.push_back(fields.Completed());
            break;
        case CanFrameFields::Step::Malformed:
            malformed = true;
            break;
        default:
            break;
        }
    });
    // A field once malformed, the fields stay so.
    if (malformed) {
        EXPECT_FALSE(fields.Whole());
    }
    return Describe(fields.Whole(), frames);
}

// The frames of a packet, read once from its bytes as the board reader judges
// it, and once from the item the reader makes of it as the NMEA 2000 binding
// takes it: the same answer both ways, for every shape of frame fields.
TEST(CanFrameFields, APacketsFieldsAndTheItemMadeOfThemHoldTheSameFrames)
{
    // Worked cases: an identifier of -1 becomes 1FFFFFFF, and a length of 3 keeps only the data
    // bytes 010203, zeroing the rest. Field 0x0500 with decimals is skipped. 0x100000007 written
    // wide gives identifier 7. A field seen again after a complete frame starts the next frame.
    const struct {
        const char* what;
        std::vector<WrittenField> fields;
        const char* frames;
    } cases[] = {
        {"one frame", {{0x6001, 0x0DF80532}, {0x6002, 8}, {0x6010, 0x11223344}, {0x6011, -1}},
         "DF80532/8:11223344FFFFFFFF"},
        {"reversed, other fields among them",
         {{0x6011, 0}, {0x6003, 5}, {0x6010, 0x01020304}, {0x6002, 3}, {0x0500, 1, 2}, {0x6001, -1}},
         "1FFFFFFF/3:0102030000000000"},
        {"two frames", {{0x6001, 1}, {0x6002, 0}, {0x6010, 5}, {0x6011, 5}, {0x6002, 1}, {0x6001, 2}, {0x6011, 0},
                        {0x6010, -1}},
         "1/0:0000000000000000 2/1:FF00000000000000"},
        {"8-byte fields", {{0x6001, 0x100000007, 0, true}, {0x6002, 8, 0, true}, {0x6010, 0}, {0x6011, 0}},
         "7/8:0000000000000000"},
        {"no fields", {}, ""},
        {"length 9", {{0x6001, 1}, {0x6002, 9}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"length 256", {{0x6001, 1}, {0x6002, 256}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"length -1", {{0x6001, 1}, {0x6002, -1}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"length with decimals", {{0x6001, 1}, {0x6002, 800, 2}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"identifier with decimals", {{0x6001, 10, 1}, {0x6002, 8}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"no identifier, a whole frame after",
         {{0x6002, 8}, {0x6010, 0}, {0x6011, 0}, {0x6001, 1}, {0x6002, 8}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"no length", {{0x6001, 1}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"a field twice", {{0x6001, 1}, {0x6002, 8}, {0x6002, 8}, {0x6010, 0}, {0x6011, 0}}, "malformed"},
        {"an identifier after the last frame", {{0x6001, 1}, {0x6002, 8}, {0x6010, 0}, {0x6011, 0}, {0x6001, 2}},
         "malformed"},
    };
    // Malformed cases: a length outside 0 to 8; decimals on the identifier or length, even 800
    // with 2 decimals, a whole 8; a missing identifier or length; a field repeated within a frame;
    // or a frame left unfinished at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto packet = std::make_unique<OVProtocolBuffer>();
        OVProtocolCompiler::BuildHeader(*packet, 'C', eSenderInterfaceBoard, static_cast<eSenderInstance>(0), 2,
                                        eMessageData, eBitFieldNone);
        for (const WrittenField& field : c.fields) {
            const auto identifier = static_cast<eFieldId>(field.identifier);
            if (field.wide) {
                OVProtocolCompiler::AddField(*packet, identifier, field.value, field.decimals);
            } else {
                OVProtocolCompiler::AddField(*packet, identifier, static_cast<int32_t>(field.value), field.decimals);
            }
        }
        OVProtocolHeader header;
        // The header must parse, because the reader needs its payload length and field count.
        ASSERT_TRUE(header.Assign(packet->m_bytes, packet->m_byteCount));
        // Builds a fresh reader on each call, so the packet can be walked once to build the item
        // and once more for the direct reading.
        const auto walk = [&](auto each) {
            OVProtocolFieldReader reader(packet->m_bytes + OVProtocolHeader::cSize,
                                         packet->m_byteCount - OVProtocolHeader::cSize, header.PayloadLength(),
                                         header.FieldCount());
            OVProtocolFieldReader::Field field;
            while (reader.Next(field)) {
                each(field);
            }
        };
        // As the reader builds the item: whole numbers as integers of the
        // low 32 bits, others as reals.
        DataItem item;
        walk([&item](const OVProtocolFieldReader::Field& field) {
            const auto identifier = static_cast<eFieldId>(field.identifier);
            if (field.decimals > 0) {
                item.AddFloatDataElement(identifier, field.RealValue(), true);
            } else {
                item.AddIntegerDataElement(identifier, field.LowInteger(), true);
            }
        });
        const std::string fromFields = Read([&](auto add) { walk(add); });
        const std::string fromItem = Read([&](auto add) {
            for (const auto& element : item.m_elements) {
                add(*element);
            }
        });
        EXPECT_EQ(fromFields, c.frames);
        EXPECT_EQ(fromItem, c.frames);
    }
}

}  // namespace
