// libFuzzer target for the whole NMEA 2000 receive path: items on the CAN
// link, built from the input, go through the binding into the stack, the
// device list and the receive handler, with a recording bus and senders.
// The input is a script of 6-byte records (missing bytes read as 0):
//   control  1 byte: bits 0-2 pick the element: 0 identifier, 1 length,
//            2 data bytes 0-3, 3 data bytes 4-7, 4 another integer field,
//            5 a raw element, 6 and 7 end the item (it is delivered);
//            bits 3-7 the milliseconds the fake clock moves first
//   value    4 bytes, little-endian, the element's integer (any sign)
//   spare    1 byte, the raw element's length
// Checked: every published item carries elements and comes from the CAN bus
// sender; every sent packet is one frame of at most 8 bytes; the class-wide
// tables stay within their bounds; no kind lists NAME 0.
#include "core/DataItem.h"
#include "core/N2KAddressLookup.h"
#include "fuzz/FuzzCheck.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "tests/support/DecodedPacket.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FixedOffsetTimeSync.h"
#include "tests/support/RecordingBus.h"
#include "tests/support/RecordingSenderFactory.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace {
constexpr size_t RecordSize = 6;
const uint16_t kFields[] = {0x6001, 0x6002, 0x6010, 0x6011, 0x6003};

uint32_t Take(const uint8_t* data, size_t size, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= static_cast<uint32_t>(at + i < size ? data[at + i] : 0) << (8 * i);
    }
    return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus(RecordingBus::Keep::Nothing);
    bus.onPublish = [](const DataItem& item) {
        FUZZ_CHECK(item.m_senderId == eSenderCanBus);
        FUZZ_CHECK(!item.m_elements.empty());
    };
    N2kLogger logger(&bus);
    FixedOffsetTimeSync timeSync;
    NMEA2000_Impl::m_receivedPGNs.clear();
    NMEA2000_Impl::m_sourceTypeDevices.clear();
    {
        NMEA2000_Impl binding(&config, &bus, &logger, &timeSync);
        DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr, eConfigNone);
        for (size_t at = 0; at < size; at += RecordSize) {
            const uint32_t control = Take(data, size, at, 1);
            const uint32_t value = Take(data, size, at + 1, 4);
            clock.Advance(std::chrono::milliseconds(control >> 3));
            const unsigned kind = control & 7;
            if (kind <= 4) {
                item.AddIntegerDataElement(static_cast<eFieldId>(kFields[kind]), static_cast<int>(value), false);
            } else if (kind == 5) {
                item.AddRawDataElement(std::vector<uint8_t>(Take(data, size, at + 5, 1), 0x5A), false);
            } else {
                binding.Update(item);
                item = DataItem(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr,
                                eConfigNone);
            }
        }
        binding.Update(item);
        binding.PersistN2KDevices();
        for (const auto& entry : NMEA2000_Impl::m_receivedPGNs) {
            FUZZ_CHECK(entry.second.size() <= NMEA2000_Impl::cMaxSetEntries);
        }
        for (const auto& entry : NMEA2000_Impl::m_sourceTypeDevices) {
            FUZZ_CHECK(entry.second.size() <= NMEA2000_Impl::cMaxSetEntries);
            FUZZ_CHECK(entry.second.count(0) == 0);
        }
    }
    for (const auto& packet : senders.Packets()) {
        const DecodedPacket decoded = DecodedPacket::From(packet.bytes);
        FUZZ_CHECK(decoded.checkBytesMatch);
        FUZZ_CHECK(decoded.fields.size() == 4);
        FUZZ_CHECK(decoded.fields[1].value >= 0 && decoded.fields[1].value <= 8);
    }
    return 0;
}
