// ctest-labels: concurrency
#include "boards/RequestHandler.h"

#include "RequestRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::SizeIs;

// Casts a plain number to the instance enum with no range check, so the expected requester sets
// below can be written as literals.
eSenderInstance I(unsigned instance)
{
    return static_cast<eSenderInstance>(instance);
}

// Registrations, status packets and requests on the reader thread while the
// drive-unit settings reload (through the drive unit's own load) and the baud
// rates are pushed on two other threads. Run under ThreadSanitizer in CI.
TEST(RequestHandlerConcurrencyTest, ReaderAndReloadPushesRunTogether)
{
    RequestRig rig;
    rig.SetCommissioning("1", "12", "6.5", "0");
    constexpr int cRounds = 300;
    std::atomic<bool> readerDone{false};

    // Each round sends two registrations, four statuses and three requests. The modulo on each
    // instance bounds the requesters, so sender 1 ends with instances 0 to 3, sender 24 with 0 to
    // 2, and senders 30 and 12 with 0 and 1.
    std::thread reader([&] {
        for (int round = 0; round < cRounds; ++round) {
            // The last octet runs from 1 to 250 and wraps after round 249, but the registration
            // names s0 to s299 all stay distinct.
            const std::string address = "172.16.1." + std::to_string(round % 250 + 1);
            rig.Receive(BoardPacketBuilder()
                            .From(32, static_cast<unsigned>(round % 8))
                            .Type('S')
                            .Payload(RequestRig::Bytes{'{', 'R', 'E', '~', 's', '1', ','})
                            .Bytes());  // no address: ignored
            const std::string registration = "{RE~s" + std::to_string(round) + "," + address + "}";
            rig.Receive(BoardPacketBuilder()
                            .From(32, static_cast<unsigned>(round % 8))
                            .Type('S')
                            .Payload(RequestRig::Bytes(registration.begin(), registration.end()))
                            .Bytes());
            rig.Status(1, static_cast<unsigned>(round % 4));
            rig.Status(24, static_cast<unsigned>(round % 3));
            rig.Request(30, static_cast<unsigned>(round % 2));
            rig.Request(24, 0);
            rig.Request(12, static_cast<unsigned>(round % 2));
        }
        readerDone = true;
    });
    std::thread driveUnitReloads([&] {
        // Runs at least 50 rounds and keeps running until the reader finishes, so the reloads
        // overlap the whole reader loop.
        for (int round = 0; !readerDone || round < 50; ++round) {
            // Alternating the hold voltage makes each load a change, and the drive unit passes it
            // to the handler the rig set as its sink.
            rig.config.Set(Section::cCommissioning, Key::cHoldVoltage, round % 2 ? "6.5" : "7.5");
            rig.driveUnit.LoadConfig();
        }
    });
    std::thread baudRateReloads([&] {
        for (int round = 0; !readerDone || round < 50; ++round) {
            const std::map<int, std::string> rates{{1, round % 2 ? "4800" : "9600"}, {5, "38400"}};
            rig.baudRates.Set(rates);
            // The fake store the handler reads and the handler's own push get the same map, so
            // answers and pushes see the same rates.
            rig.handler.UpdateBaudRates(rates);
        }
    });
    reader.join();
    driveUnitReloads.join();
    baudRateReloads.join();

    EXPECT_EQ(rig.handler.GetRequesters(), (RequestHandler::Requesters{{static_cast<eSenderId>(1), {I(0), I(1), I(2), I(3)}},
                                                                      {eSenderNmea0183, {I(0), I(1)}},
                                                                      {eSenderDriveUnit, {I(0), I(1), I(2)}},
                                                                      {eSenderInterfaceBoard, {I(0), I(1)}}}));
    EXPECT_THAT(rig.devices.Registrations(), SizeIs(cRounds));
    int acknowledgements = 0;
    for (const DecodedPacket& packet : rig.Sent()) {
        EXPECT_EQ(packet.header.MessageType(), 'S');
        acknowledgements += packet.payload == "{RE}" ? 1 : 0;
    }
    EXPECT_EQ(acknowledgements, cRounds);

    // Settled: one push reaches exactly the boards heard, with their own ports.
    const std::size_t before = rig.senders.Packets().size();
    // Sender 1 instance 1 reads port 5 and sender 30 reads port 2, so those three boards get text
    // and sender 12 gets none. Only drive unit 0 has a settings record, so the load that follows
    // adds one packet, to 24/0.
    rig.handler.UpdateBaudRates({{2, "4800"}, {5, "9600"}});
    rig.driveUnit.LoadConfig();
    std::vector<std::string> pushed;
    const std::vector<DecodedPacket> sent = rig.Sent();
    for (std::size_t i = before; i < sent.size(); ++i) {
        pushed.push_back(std::to_string(sent[i].header.Recipient()) + "/" +
                         std::to_string(sent[i].header.RecipientInstance()) + " " +
                         (sent[i].header.BitField() == 0x31 ? "drive" : sent[i].payload));
    }
    EXPECT_EQ(pushed, (std::vector<std::string>{"1/1 <BR5=9600>", "30/0 <BR2=4800>", "30/1 <BR2=4800>", "24/0 drive"}));
}

}  // namespace
