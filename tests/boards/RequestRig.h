#pragma once
// The board request handler as the service builds it: behind the packet
// reader, with the real drive-unit settings (on FakeConfigManager), the fake
// display registry and baud-rate settings (or the given ones), and every packet it sends recorded.
#include "boards/OVProtocolHandler.h"
#include "boards/RequestHandler.h"
#include "control/DriveUnit.h"
#include "core/ConfigNames.h"
#include "core/OVProtocolBuffer.h"
#include "support/BoardPacketBuilder.h"
#include "support/DecodedPacket.h"
#include "support/FakeConfigManager.h"
#include "support/FakeDeviceManager.h"
#include "support/FakeNmeaBaud.h"
#include "support/RecordingBus.h"
#include "support/ReaderBuffer.h"
#include "support/RecordingSenderFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct RequestRig {
    using Bytes = std::vector<uint8_t>;

    RequestRig() : RequestRig(nullptr) {}
    // With the given baud-rate settings instead of the fake (nullptr: the fake).
    explicit RequestRig(NmeaBaud* baud) : baudSource(baud ? baud : &baudRates)
    {
        driveUnit.SetDriveUnitSink(&handler);
    }
    ~RequestRig() { driveUnit.SetDriveUnitSink(nullptr); }

    void Receive(const Bytes& datagram) { buffer.Feed(reader, datagram); }
    void Request(unsigned sender, unsigned instance) { Receive(BoardPacketBuilder().From(sender, instance).Type('R').Bytes()); }
    void Status(unsigned sender, unsigned instance)
    {
        Receive(BoardPacketBuilder().From(sender, instance).Type('W').Field(0x5120, 1).Bytes());
    }
    void SetCommissioning(const std::string& clutchMode, const std::string& clutchVolts,
                          const std::string& holdVolts, const std::string& driveType)
    {
        config.Set(Section::cCommissioning, Key::cClutchMode, clutchMode);
        config.Set(Section::cCommissioning, Key::cPullInVoltage, clutchVolts);
        config.Set(Section::cCommissioning, Key::cHoldVoltage, holdVolts);
        config.Set(Section::cCommissioning, Key::cRudderType, driveType);
    }

    // Every packet sent so far, decoded; each must be a whole packet on 2050.
    std::vector<DecodedPacket> Sent() const
    {
        std::vector<DecodedPacket> packets;
        for (const auto& packet : senders.Packets()) {
            EXPECT_EQ(packet.port, 2050);
            packets.push_back(DecodedPacket::From(packet.bytes));
            EXPECT_TRUE(packets.back().checkBytesMatch);
        }
        return packets;
    }

    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    FakeDeviceManager devices;
    FakeNmeaBaud baudRates;
    NmeaBaud* baudSource;
    DriveUnit driveUnit{&config, &bus};
    RequestHandler handler{&devices, &driveUnit, baudSource};
    OVProtocolHandler reader{&bus, &handler};
    ReaderBuffer buffer;
};
