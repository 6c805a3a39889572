// The device list on the pilot's stack (claimed at 15): records made, moved
// and filled from other nodes' messages, the requests it sends to fill them,
// and texts and lists from the bus kept within their bounds.
#include "nmea2000/stack/N2kDeviceList.h"
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
using n2ktest::Bytes;
using n2ktest::CanId;
using n2ktest::Concat;
using n2ktest::FastPacketFrames;
using n2ktest::NameBytes;
using n2ktest::ProductText;
using n2ktest::VarStr;
using std::chrono::milliseconds;

constexpr uint64_t NameA = 0xA0A0000000000001ULL;
constexpr uint64_t NameB = 0xB0B0000000000002ULL;
constexpr uint64_t NameC = 0xC0C0000000000003ULL;

// A variable text as it travels: length byte, type 1, the characters.
Bytes ProductInformation(const std::string& modelID, const std::string& serialCode, unsigned char pad = 0xff)
{
    // Builds a product-information payload in the field order of PGN 126996. The leading 0xFF 0xFF
    // is the not-available N2k version, and 0x34 0x12 is product code 0x1234, low byte first. Then
    // come model ID, software code "2.0", model version "B" and serial code, each made by
    // ProductText with pad. The closing 0xFF 0xFF are the not-available certification level and
    // load equivalency, which the tests read back as 2101, 0 and 1.
    return Concat({{0xFF, 0xFF, 0x34, 0x12},
                   ProductText(modelID, pad),
                   ProductText("2.0", pad),
                   ProductText("B", pad),
                   ProductText(serialCode, pad),
                   {0xFF, 0xFF}});
}

// A request the pilot sent, decoded by ParseAndRecord from an ISO request frame. operator==
// ignores at, so Count can match a probe built with at = 0 against requests sent at any time.
struct Request {
    unsigned char destination;
    unsigned long pgn;
    uint32_t at;  // N2kMillis when sent
    bool operator==(const Request& o) const { return destination == o.destination && pgn == o.pgn; }
};

class N2kDeviceListTest : public ::testing::Test {
protected:
    // Each fixture test starts with a pilot that has finished claiming 15 and an empty send log,
    // so every logged frame comes from the test's own traffic.
    void SetUp() override
    {
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        driver.sent.clear();
    }
    void ParseAndRecord()
    {
        // Repeats ParseMessages while frames still wait. After each pass it logs the pilot's ISO
        // requests from driver.sent and then clears it, so no frame is recorded twice.
        while (driver.ReceivedWaiting() > 0) {
            driver.ParseMessages();
            for (const N2kTestDriver::Frame& frame : driver.sent) {
                // ISO requests from the pilot: 0x18EA<destination>0F.
                if ((frame.id & 0xFFFF00FF) == 0x18EA000F && frame.len == 3) {
                    // The requested PGN is three bytes, least significant first: {0x00, 0xEE,
                    // 0x00} gives 0x00EE00 = 60928, the address claim.
                    const unsigned long pgn = frame.data[0] | (frame.data[1] << 8) | (frame.data[2] << 16);
                    // The destination is bits 8 to 15 of the id. For example, 0x18EA280F >> 8 =
                    // 0x18EA28, and the cast keeps 0x28 = 40.
                    requests.push_back({static_cast<unsigned char>(frame.id >> 8), pgn, N2kMillis()});
                }
            }
            driver.sent.clear();
        }
    }
    // Makes the list hear one rudder message (PGN 127250) from source; nothing in its payload is
    // checked.
    void Rudder(unsigned char source)
    {
        driver.Receive(CanId(2, 127250, source), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
        ParseAndRecord();
    }
    void Claim(unsigned char source, uint64_t name)
    {
        driver.Receive(CanId(6, 60928, source, 0xff), NameBytes(name));
        ParseAndRecord();
    }
    // All fast-packet frames of the payload are queued before parsing starts, so ParseAndRecord
    // runs until the whole message has been handled.
    void FastPacket(unsigned long pgn, unsigned char source, const Bytes& payload)
    {
        driver.ReceiveAll(CanId(6, pgn, source), FastPacketFrames(payload));
        ParseAndRecord();
    }
    // Counts logged requests for pgn to destination, whenever they were sent.
    int Count(unsigned char destination, unsigned long pgn) const
    {
        int count = 0;
        for (const Request& request : requests) {
            count += request == Request{destination, pgn, 0} ? 1 : 0;
        }
        return count;
    }

    // Members are built in declaration order, so clock exists before scopedClock is given it and
    // before driver and list are made.
    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    N2kTestDriver driver;
    tN2kDeviceList list{&driver};
    std::vector<Request> requests;
};

TEST_F(N2kDeviceListTest, FirstMessageOfNewSource_AsksForItsClaimAndMakesAnEmptyRecord)
{
    driver.Receive(CanId(2, 127250, 40), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
    driver.ParseAll();
    ASSERT_EQ(driver.sent.size(), 1u);
    // 0x18EA280F is an ISO request from the pilot at 0x0F = 15 to 0x28 = 40, and its data asks for
    // 0x00EE00 = 60928.
    EXPECT_EQ(driver.sent[0].id, 0x18EA280Ful);
    EXPECT_EQ(driver.sent[0].Bytes(), (Bytes{0x00, 0xEE, 0x00}));

    // The record exists only by address: it has NAME 0, no product information and no message
    // time.
    const tN2kDeviceList::tInternalDevice* device = list.LocalFindDeviceBySource(40);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetName(), 0u);
    EXPECT_EQ(device->GetSource(), 40);
    EXPECT_FALSE(device->IsProductInformationReceived());
    EXPECT_EQ(device->GetLastMessageTime(), 0u) << "the message itself is not used";

    // Each new address gets exactly one claim request, on its first message.
    Rudder(41);
    Rudder(42);
    EXPECT_EQ(Count(41, 60928), 1);
    EXPECT_EQ(Count(42, 60928), 1);
    // NAME 0 is no device, however many unidentified records exist.
    EXPECT_EQ(list.LocalFindDeviceByName(0), nullptr);
    // 254 and 255 hold no record even after all this traffic.
    EXPECT_EQ(list.LocalFindDeviceBySource(254), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(255), nullptr);
}

TEST_F(N2kDeviceListTest, MessagesFrom254_AreNotRead)
{
    // Neither a plain message nor a claim from 254 makes a record or a request.
    Rudder(254);
    Claim(254, NameA);
    EXPECT_EQ(list.LocalFindDeviceBySource(254), nullptr);
    EXPECT_EQ(list.LocalFindDeviceByName(NameA), nullptr);
    EXPECT_TRUE(requests.empty());
}

TEST(N2kDeviceListRefusedTest, NewSource_WhileOurClaimRunsGetsNoRecordUntilTheRequestGoesOut)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    tN2kDeviceList list(&driver);
    SetPilotIdentity(driver);
    driver.Open();
    // 200 ms after Open the pilot is still inside its own claim period.
    clock.Advance(milliseconds(200));
    driver.ParseMessages();
    driver.sent.clear();

    // The stack refuses every request during its 250 ms claim period.
    driver.Receive(CanId(2, 127250, 40), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
    driver.ParseAll();
    EXPECT_TRUE(driver.sent.empty());
    EXPECT_EQ(list.LocalFindDeviceBySource(40), nullptr);

    // Only once the claim period has passed does the same message bring both the request and the
    // record. Without a refused request there is no empty record left behind to block a later
    // retry.
    clock.Advance(milliseconds(250));
    driver.Receive(CanId(2, 127250, 40), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
    driver.ParseAll();
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].id, 0x18EA280Ful);
    EXPECT_NE(list.LocalFindDeviceBySource(40), nullptr);
}

TEST_F(N2kDeviceListTest, FirstProductInformationOfNewSource_IsStoredWithoutPadding)
{
    // The 0x00 padding must not reach the stored texts.
    FastPacket(126996, 40, ProductInformation("Depth", "SN 77", 0x00));
    const tN2kDeviceList::tInternalDevice* device = list.LocalFindDeviceBySource(40);
    ASSERT_NE(device, nullptr);
    // Product information from an unknown address still brings the claim request for it.
    EXPECT_EQ(Count(40, 60928), 1);
    EXPECT_TRUE(device->IsProductInformationReceived());
    EXPECT_STREQ(device->GetModelID(), "Depth");
    EXPECT_STREQ(device->GetModelSerialCode(), "SN 77");
    EXPECT_STREQ(device->GetSwCode(), "2.0");
    EXPECT_EQ(device->GetProductCode(), 0x1234);
    // Not-available codes as the node's own defaults.
    EXPECT_EQ(device->GetN2kVersion(), 2101);
    EXPECT_EQ(device->GetCertificationLevel(), 0);
    EXPECT_EQ(device->GetLoadEquivalency(), 1);

    // Read once per address: a later one is not read.
    FastPacket(126996, 40, ProductInformation("Other", "SN 78"));
    EXPECT_STREQ(device->GetModelID(), "Depth");
}

TEST_F(N2kDeviceListTest, Claim_OtherNameAtAddressSetsTheOldRecordAsideUntilItClaimsAgain)
{
    // Address 0 is free: a displaced record must not land there.
    Claim(40, NameA);
    Claim(41, NameC);
    FastPacket(126996, 40, ProductInformation("Wind", "W1"));
    requests.clear();
    // NAME B claims 40, which until now held NAME A's record with product information.
    Claim(40, NameB);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].destination, 255) << "the displaced node is asked to claim again";
    EXPECT_EQ(requests[0].pgn, 60928u);
    // NAME A has no address until it claims one.
    EXPECT_EQ(list.LocalFindDeviceByName(NameA), nullptr);
    // Scans every ordinary address, 0 included, to show A's set-aside record is not parked at any
    // of them.
    for (int address = 0; address < 254; ++address) {
        const auto* device = list.LocalFindDeviceBySource(static_cast<uint8_t>(address));
        EXPECT_TRUE(device == nullptr || device->GetName() != NameA) << address;
    }
    ASSERT_NE(list.LocalFindDeviceBySource(40), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(40)->GetName(), NameB);
    EXPECT_EQ(list.LocalFindDeviceBySource(41)->GetName(), NameC);

    // Ten seconds of traffic from the two nodes: requests go to them only.
    requests.clear();
    // 100 steps of 100 ms give ten seconds of traffic. Requests that do go out must all be for the
    // live records at 40 and 41, never for A.
    for (int i = 0; i < 100; ++i) {
        clock.Advance(milliseconds(100));
        Rudder(40);
        Rudder(41);
    }
    ASSERT_FALSE(requests.empty());
    for (const Request& request : requests) {
        EXPECT_TRUE(request.destination == 40 || request.destination == 41)
            << "request for " << request.pgn << " to " << int(request.destination);
    }

    // The same claim again changes nothing.
    requests.clear();
    // A repeated claim by the NAME already at 40 sends nothing.
    Claim(40, NameB);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(list.LocalFindDeviceBySource(40)->GetName(), NameB);

    // A's claim at 42 brings its record there, asked again for its product.
    Claim(42, NameA);
    const tN2kDeviceList::tInternalDevice* back = list.LocalFindDeviceBySource(42);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), NameA);
    EXPECT_EQ(list.LocalFindDeviceByName(NameA), back);
    EXPECT_FALSE(back->IsProductInformationReceived());
}

TEST_F(N2kDeviceListTest, ClaimAtOurOwnAddress_NoRequestGoesToIt)
{
    // A larger NAME claims 15: the pilot keeps 15 and the loser moves on; a
    // node also speaks from 15 before claiming elsewhere.
    constexpr uint64_t LargerThanPilot = 0xE000000000000001ULL;
    Claim(40, NameA);
    // This NAME claims 15; the pilot keeps 15, as the next line checks.
    Claim(15, LargerThanPilot);
    EXPECT_EQ(driver.GetN2kSource(), 15);
    // Messages from 15 arrive here, but the pilot owns 15, so none of the four request kinds may
    // go there.
    Rudder(15);
    for (int i = 0; i < 100; ++i) {
        clock.Advance(milliseconds(100));
        Rudder(40);
        Rudder(15);
    }
    EXPECT_EQ(Count(15, 60928) + Count(15, 126996) + Count(15, 126998) + Count(15, 126464), 0);
    for (const Request& request : requests) {
        EXPECT_NE(request.destination, 15) << request.pgn;
    }
    // The other node is still served.
    EXPECT_GE(Count(40, 126996), 1);
    EXPECT_GE(Count(40, 126464), 1);
}

TEST(N2kDeviceListRefusedTest, GlobalClaimRequestRefusedDuringOurClaim_GoesOutOnTheNextRequestStep)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    tN2kDeviceList list(&driver);
    SetPilotIdentity(driver);
    OpenAndClaim(driver, clock);
    // A record for NAME A at 40, ready to be displaced later.
    driver.Receive(CanId(6, 60928, 40, 0xff), NameBytes(NameA));
    driver.ParseAll();

    // Counts global claim requests (to 0xFF, asking for 60928) from any source address.
    const auto globalClaimRequests = [&driver] {
        int count = 0;
        for (const N2kTestDriver::Frame& frame : driver.sent) {
            count += (frame.id & 0xFFFFFF00) == 0x18EAFF00 && frame.Bytes() == Bytes{0x00, 0xEE, 0x00} ? 1 : 0;
        }
        return count;
    };
    // A smaller NAME takes 15: the pilot moves to 16 and claims for 250 ms,
    // during which another NAME displaces the node at 40.
    driver.Receive(CanId(6, 60928, 15, 0xff), NameBytes(0x0000000000000001ULL));
    driver.ParseAll();
    ASSERT_EQ(driver.GetN2kSource(), 16);
    driver.sent.clear();
    // NAME B displaces A at 40 while the pilot is still claiming. The global claim request for A
    // is refused and must be kept pending.
    driver.Receive(CanId(6, 60928, 40, 0xff), NameBytes(NameB));
    driver.ParseAll();
    EXPECT_EQ(globalClaimRequests(), 0) << "refused during our claim";

    // After 250 ms the next message from 40 is the point where the pending request is sent.
    clock.Advance(milliseconds(250));
    driver.Receive(CanId(2, 127250, 40), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
    driver.ParseAll();
    EXPECT_EQ(globalClaimRequests(), 1);
    ASSERT_FALSE(driver.sent.empty());
    // 0x18EAFF10 comes from 0x10 = 16, the pilot's new address, to 0xFF.
    EXPECT_EQ(driver.sent[0].id, 0x18EAFF10ul);
    // Sent once, not again.
    driver.Receive(CanId(2, 127250, 40), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
    driver.ParseAll();
    EXPECT_EQ(globalClaimRequests(), 1);
}

TEST_F(N2kDeviceListTest, Claim_EmptyRecordTakesTheNameOrGivesWayToTheKnownOne)
{
    Claim(40, NameA);
    Rudder(41);
    Rudder(42);
    // 41 and 42 hold empty records with NAME 0.
    ASSERT_EQ(list.LocalFindDeviceBySource(41)->GetName(), 0u);

    // 41 is the node known at 40: its record moves, the empty one goes.
    Claim(41, NameA);
    EXPECT_EQ(list.LocalFindDeviceBySource(40), nullptr);
    ASSERT_NE(list.LocalFindDeviceBySource(41), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(41)->GetName(), NameA);
    EXPECT_EQ(list.LocalFindDeviceByName(NameA)->GetSource(), 41);

    // An unknown NAME claiming an empty record's address simply fills that record.
    Claim(42, NameB);
    ASSERT_NE(list.LocalFindDeviceBySource(42), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(42)->GetName(), NameB);
}

TEST_F(N2kDeviceListTest, NodeThatMovesAddress_IsFoundByNameAndAskedAgain)
{
    Claim(40, NameA);
    FastPacket(126996, 40, ProductInformation("Wind", "W1"));
    ASSERT_TRUE(list.LocalFindDeviceByName(NameA)->IsProductInformationReceived());

    // Found by NAME, the record moves from 40 to 50 with its product information cleared.
    Claim(50, NameA);
    EXPECT_EQ(list.LocalFindDeviceBySource(40), nullptr);
    const tN2kDeviceList::tInternalDevice* device = list.LocalFindDeviceBySource(50);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device, list.LocalFindDeviceByName(NameA));
    EXPECT_FALSE(device->IsProductInformationReceived());

    requests.clear();
    // 1000 ms later one message from 50 brings one request, for product information. No claim
    // request goes out, since the NAME is already known.
    clock.Advance(milliseconds(1000));
    Rudder(50);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].destination, 50);
    EXPECT_EQ(requests[0].pgn, 126996u);
}

// A node that claims and then answers nothing, heard every 100 ms for 30 s.
TEST(N2kDeviceListSilentNodeTest, SilentNode_GetsAtMostFourOfEachRequestInTurn)
{
    struct Case {
        const char* name;
        uint32_t startMillis;  // N2kMillis when the node claims
    };
    const Case cases[] = {
        {"ordinary time", 0},
        {"across the 32-bit millisecond wrap", 0xFFFFFFFFu - 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScopedFakeClock scopedClock(clock);
        N2kTestDriver driver;
        tN2kDeviceList list(&driver);
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        if (c.startMillis != 0) {
            // Unsigned 32-bit subtraction gives the distance forward to startMillis even if it is
            // numerically smaller than now.
            clock.Advance(milliseconds(static_cast<uint32_t>(c.startMillis - N2kMillis())));
            ASSERT_EQ(N2kMillis(), c.startMillis);
        }
        driver.sent.clear();
        driver.Receive(CanId(6, 60928, 40, 0xff), NameBytes(NameA));
        driver.ParseAll();
        // The 64-bit clock keeps the elapsed times in sent from wrapping.
        const uint64_t start = N2kMillis64();

        std::vector<std::pair<unsigned long, uint64_t>> sent;  // requested PGN, ms since the claim
        for (int i = 0; i < 300; ++i) {
            clock.Advance(milliseconds(100));
            driver.Receive(CanId(2, 127250, 40), {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD});
            driver.ParseAll();
            for (const N2kTestDriver::Frame& frame : driver.sent) {
                // Only ISO requests to 40 may go out; any other frame fails here.
                ASSERT_EQ(frame.id, 0x18EA280Ful);
                sent.push_back({frame.data[0] | (frame.data[1] << 8) | (frame.data[2] << 16), N2kMillis64() - start});
            }
            driver.sent.clear();
        }

        const unsigned long order[] = {126996, 126998, 126464};
        // Twelve requests in total: four of each kind, in the order given. For example, i / 4 maps
        // 0 to 3 onto 126996, 4 to 7 onto 126998 and 8 to 11 onto 126464.
        ASSERT_EQ(sent.size(), 12u);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].first, order[i / 4]) << "request " << i;
            // The first request of each kind (i = 0, 4, 8) is only checked as at least 1000 ms
            // after the claim. Each later one is checked as at least 1000 ms after the one before.
            if (i % 4 == 0) {
                EXPECT_GE(sent[i].second, 1000u);
            } else {
                EXPECT_GE(sent[i].second - sent[i - 1].second, 1000u) << "request " << i;
            }
        }
    }
}

TEST_F(N2kDeviceListTest, UnidentifiedNode_GetsAtMost20ClaimRequestsUntilSilentFor60s)
{
    // 40 messages at 50 ms span 2 s, but the claim requests stop at 20.
    for (int i = 0; i < 40; ++i) {
        clock.Advance(milliseconds(50));
        Rudder(40);
    }
    EXPECT_EQ(Count(40, 60928), 20);

    // After 60 s without messages from 40, the limit starts over and 20 more go out, 40 in all.
    clock.Advance(milliseconds(60000));
    for (int i = 0; i < 40; ++i) {
        clock.Advance(milliseconds(50));
        Rudder(40);
    }
    EXPECT_EQ(Count(40, 60928), 40);

    // Once its claim is heard it is not asked again.
    Claim(40, NameA);
    clock.Advance(milliseconds(60000));
    Rudder(40);
    Rudder(40);
    EXPECT_EQ(Count(40, 60928), 40);
}

TEST_F(N2kDeviceListTest, PgnList_StoresUpTo74PgnsOfAKnownListKind)
{
    Claim(40, NameA);
    const tN2kDeviceList::tInternalDevice* device = list.LocalFindDeviceBySource(40);
    ASSERT_NE(device, nullptr);

    // The first byte, 0, is the list kind that GetTransmitPGNs reads back; three bytes per PGN
    // follow, low byte first.
    Bytes transmit = {0};
    for (unsigned long pgn = 130000; pgn < 130074; ++pgn) {
        transmit.insert(transmit.end(), {static_cast<unsigned char>(pgn), static_cast<unsigned char>(pgn >> 8),
                                         static_cast<unsigned char>(pgn >> 16)});
    }
    // 1 + 74 × 3 = 223 bytes for PGNs 130000 to 130073.
    ASSERT_EQ(transmit.size(), 223u);
    FastPacket(126464, 40, transmit);
    const unsigned long* stored = device->GetTransmitPGNs();
    ASSERT_NE(stored, nullptr);
    int count = 0;
    // The stored list ends at a 0 entry; the loop counts up to it.
    while (stored[count] != 0) {
        EXPECT_EQ(stored[count], 130000u + count);
        ++count;
    }
    EXPECT_EQ(count, 74);
    EXPECT_EQ(device->GetReceivePGNs(), nullptr);

    // Kind 2 is no list: neither changes.
    FastPacket(126464, 40, {2, 0x00, 0xEE, 0x00, 0x00, 0xEA, 0x00});
    EXPECT_EQ(device->GetReceivePGNs(), nullptr);
    EXPECT_EQ(device->GetTransmitPGNs()[0], 130000u);

    // A shorter list replaces the longer one whole.
    FastPacket(126464, 40, {0, 0x00, 0xEE, 0x00, 0x00, 0xEA, 0x00, 0x00, 0xE8, 0x00});
    EXPECT_EQ(device->GetTransmitPGNs()[0], 60928u);
    EXPECT_EQ(device->GetTransmitPGNs()[1], 59904u);
    EXPECT_EQ(device->GetTransmitPGNs()[3], 0u);
}

TEST_F(N2kDeviceListTest, ConfigurationInformation_BadTextLeavesTheRecordAsItWas)
{
    Claim(40, NameA);
    const tN2kDeviceList::tInternalDevice* device = list.LocalFindDeviceBySource(40);
    ASSERT_NE(device, nullptr);

    // The lengths 0, 1 and 250 in a text header are rejected, as are a last text running past the
    // message and a missing third text.
    const Bytes bad[] = {
        Concat({{0x00, 0x01}, VarStr("Aft"), VarStr("Maker")}),         // length 0
        Concat({{0x01, 0x01}, VarStr("Aft"), VarStr("Maker")}),         // length 1
        Concat({{250, 0x01, 'H', 'e', 'l', 'm'}, VarStr("Maker")}),     // length 250
        Concat({VarStr("Helm"), VarStr("Aft"), {20, 0x01, 'M', 'a'}}),  // last text past the message
        Concat({VarStr("Helm"), VarStr("Aft")}),                        // a text missing
    };
    // Before any good message, a bad one neither sets the flag nor stores a first text.
    for (const Bytes& payload : bad) {
        FastPacket(126998, 40, payload);
        EXPECT_FALSE(device->IsConfigurationInformationReceived());
        EXPECT_EQ(device->GetInstallationDescription1(), nullptr);
    }

    FastPacket(126998, 40, Concat({VarStr("Helm"), VarStr("Aft"), VarStr("Maker")}));
    ASSERT_TRUE(device->IsConfigurationInformationReceived());
    EXPECT_STREQ(device->GetInstallationDescription1(), "Helm");
    EXPECT_STREQ(device->GetInstallationDescription2(), "Aft");
    EXPECT_STREQ(device->GetManufacturerInformation(), "Maker");

    // After a good message, each bad one leaves all three stored texts as they were.
    for (const Bytes& payload : bad) {
        FastPacket(126998, 40, payload);
        EXPECT_STREQ(device->GetInstallationDescription1(), "Helm");
        EXPECT_STREQ(device->GetInstallationDescription2(), "Aft");
        EXPECT_STREQ(device->GetManufacturerInformation(), "Maker");
    }

    // Every good one is stored, longer or shorter than the last.
    const std::string longText(100, 'x');
    FastPacket(126998, 40, Concat({VarStr(longText), VarStr(""), VarStr("M")}));
    EXPECT_EQ(device->GetInstallationDescription1(), longText);
    EXPECT_STREQ(device->GetInstallationDescription2(), "");
    EXPECT_STREQ(device->GetManufacturerInformation(), "M");
    FastPacket(126998, 40, Concat({VarStr("Bow"), VarStr("Port"), VarStr("Maker 2")}));
    EXPECT_STREQ(device->GetInstallationDescription1(), "Bow");
    EXPECT_STREQ(device->GetInstallationDescription2(), "Port");
    EXPECT_STREQ(device->GetManufacturerInformation(), "Maker 2");
}
}  // namespace
