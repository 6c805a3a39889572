#pragma once
// The NMEA 2000 binding on a recording bus, recording senders and settings
// under a fake clock, opened and past its own claim; frames go in as the
// items the board reader makes of 'C' packets.
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/OVProtocolCompiler.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "support/DecodedPacket.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/FixedOffsetTimeSync.h"
#include "support/N2kTestDriver.h"
#include "support/RecordingBus.h"
#include "support/RecordingSenderFactory.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace n2ktest {

// The four integer elements of one frame, as the board reader publishes them.
inline void AddFrame(DataItem& item, uint32_t id, const Bytes& data, int lengthOverride = -1)
{
    uint32_t bytes0To3 = 0;
    uint32_t bytes4To7 = 0;
    for (size_t i = 0; i < data.size() && i < 8; ++i) {
        if (i < 4) {
            bytes0To3 |= uint32_t(data[i]) << (24 - 8 * i);
        } else {
            bytes4To7 |= uint32_t(data[i]) << (24 - 8 * (i - 4));
        }
    }
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanIdentifierField), static_cast<int>(id), false);
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanLengthField),
                               lengthOverride < 0 ? static_cast<int>(data.size()) : lengthOverride, false);
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanDataBytes0To3Field), static_cast<int>(bytes0To3),
                               false);
    item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanDataBytes4To7Field), static_cast<int>(bytes4To7),
                               false);
}

inline DataItem CanItem()
{
    return DataItem(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr, eConfigNone);
}

// field -> value of one published item (angles in degrees as carried).
inline std::map<int, double> Values(const DataItem& item)
{
    std::map<int, double> values;
    for (const auto& element : item.m_elements) {
        double value = 0;
        if (dynamic_cast<const AngleDataElement*>(element.get()) != nullptr) {
            value = element->GetAngleData().Degrees();
        } else if (dynamic_cast<const IntegerDataElement*>(element.get()) != nullptr) {
            value = element->GetIntegerData();
        } else {
            value = element->GetFloatData();
        }
        values[element->m_fieldId] = value;
    }
    return values;
}

class N2kBindingRig {
public:
    N2kBindingRig()
    {
        NMEA2000_Impl::m_receivedPGNs.clear();
        NMEA2000_Impl::m_sourceTypeDevices.clear();
        binding = std::make_unique<NMEA2000_Impl>(&config, &bus, &logger, &timeSync);
        // Past the open's settling time and our own claim.
        clock.Advance(std::chrono::milliseconds(250));
        Tick();
        clock.Advance(std::chrono::milliseconds(300));
        Tick();
    }

    // One element that is no frame field: the stack runs once.
    void Tick()
    {
        DataItem item = CanItem();
        item.AddIntegerDataElement(eFieldId(0x6003), 0, false);
        binding->Update(item);
    }

    void Receive(uint32_t id, const Bytes& data)
    {
        DataItem item = CanItem();
        AddFrame(item, id, data);
        binding->Update(item);
    }

    void ReceiveMessage(unsigned long pgn, uint8_t source, const Bytes& payload, unsigned long priority = 2)
    {
        if (payload.size() <= 8) {
            Receive(CanId(priority, pgn, source), payload);
            return;
        }
        for (const Bytes& frame : n2ktest::FastPacketFrames(payload)) {
            Receive(CanId(priority, pgn, source), frame);
        }
    }

    void Claim(uint8_t source, uint64_t name) { Receive(CanId(6, 60928, source), NameBytes(name)); }

    // Items the handler published (sender 13), taken.
    std::vector<DataItem> Published()
    {
        std::vector<DataItem> published;
        for (auto& item : bus.items) {
            if (item.m_senderId == eSenderCanBus) {
                published.push_back(std::move(item));
            }
        }
        bus.items.clear();
        return published;
    }

    std::vector<DecodedPacket> SentFrames()
    {
        std::vector<DecodedPacket> frames;
        for (const auto& packet : senders.Packets()) {
            frames.push_back(DecodedPacket::From(packet.bytes));
        }
        return frames;
    }

    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus;
    N2kLogger logger{&bus};
    FixedOffsetTimeSync timeSync;
    std::unique_ptr<NMEA2000_Impl> binding;
};

}  // namespace n2ktest
