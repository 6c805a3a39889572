/*
 * Tests how NmeaBaudImplementation loads a baud rate text for each port from the NMEA<n> config
 * sections, reads a leading number from those texts, and pushes changed rates as text service
 * packets through its request handler. The fixture stores 4800 for port 2 before Build. Build
 * creates the baud object first, so its first load sees anything set before Build, and then links
 * it to a RequestRig's handler. Config notice 7 makes it reload, while notice 5 is ignored.
 */
#include "nmea0183/NmeaBaudImplementation.h"

#include "boards/RequestRig.h"
#include "core/ConfigNames.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {
using Rates = std::map<int, std::string>;

// The baud object on its own settings, linked to a real request handler.
class NmeaBaudTest : public ::testing::Test {
protected:
    NmeaBaudTest() { nmeaConfig.Set("NMEA2", Key::cBaud, "4800"); }
    // Members are destroyed in reverse order, so rig goes before baud. Clearing the link first
    // keeps baud from pointing into a destroyed handler.
    ~NmeaBaudTest() override
    {
        if (baud) {
            baud->SetRequestHandler(nullptr);
        }
    }

    void Build()
    {
        baud = std::make_unique<NmeaBaudImplementation>(&nmeaConfig, &nmeaBus);
        rig = std::make_unique<RequestRig>(baud.get());
        baud->SetRequestHandler(&rig->handler);
    }
    // The texts of the service packets sent to the interface board 30/0.
    std::vector<std::string> TextsToInterfaceBoard()
    {
        // Keeps only type 'S' packets sent to recipient 30. Each payload is the pushed text, such
        // as "<BR2=4800><MF=1>".
        std::vector<std::string> texts;
        for (const DecodedPacket& packet : rig->Sent()) {
            if (packet.header.Recipient() == 30 && packet.header.MessageType() == 'S') {
                texts.push_back(packet.payload);
            }
        }
        return texts;
    }

    FakeConfigManager nmeaConfig;
    RecordingBus nmeaBus;
    std::unique_ptr<NmeaBaudImplementation> baud;
    std::unique_ptr<RequestRig> rig;
};

// Section names match in any case and take the leading number of their suffix, so "nmea12x" gives
// port 12. "nmea", "nmeax" and an 11-digit suffix give no port, and NMEA3 has no baud key. Texts
// are kept as stored, so "04800" stays as it is.
TEST_F(NmeaBaudTest, LoadKeepsTextsAsStoredAndSkipsOtherSections)
{
    nmeaConfig.Set("NMEA1", Key::cBaud, "04800");
    nmeaConfig.Set("NMEA3", "Name", "no baud");
    nmeaConfig.Set("nmea", Key::cBaud, "9600");
    nmeaConfig.Set("nmeax", Key::cBaud, "9600");
    nmeaConfig.Set("nmea12x", Key::cBaud, "115200");
    nmeaConfig.Set("nmea99999999999", Key::cBaud, "9600");
    Build();
    EXPECT_EQ(baud->GetBaudRates(), (Rates{{1, "04800"}, {2, "4800"}, {12, "115200"}}));
}

// Each case is reloaded with LoadConfig(true). A text with no readable number, or one that
// overflows as "99999999999" does, reads as 0.
TEST_F(NmeaBaudTest, GetBaudRateReadsTheLeadingNumber)
{
    const struct {
        const char* text;
        int rate;
    } cases[] = {
        {"4800", 4800}, {"  38400", 38400}, {"+9600", 9600}, {"9600 baud", 9600}, {"-1", -1}, {"baud", 0},
        {"", 0},        {"99999999999", 0}, {"+-5", 0},
    };
    Build();
    for (const auto& c : cases) {
        nmeaConfig.Set("NMEA1", Key::cBaud, c.text);
        baud->LoadConfig(true);
        EXPECT_EQ(baud->GetBaudRate(1), c.rate) << '"' << c.text << '"';
    }
    EXPECT_EQ(baud->GetBaudRate(3), 0) << "no entry";
}

// The first request is answered with every stored rate plus the mode. A later reload pushes only
// the changed port, without the mode, and a reload with nothing changed pushes nothing.
TEST_F(NmeaBaudTest, AChangedRateIsPushedOnceToBoardsThatAsked)
{
    Build();
    // A board asking before any reload gets the stored rates (and its mode).
    rig->Request(30, 0);
    EXPECT_EQ(TextsToInterfaceBoard(), (std::vector<std::string>{"<BR2=4800><MF=1>"}));

    nmeaBus.DeliverConfigNotice(7);  // nothing changed: no push
    nmeaConfig.Set("NMEA2", Key::cBaud, "38400");
    nmeaBus.DeliverConfigNotice(5);  // another area: nothing read
    EXPECT_EQ(TextsToInterfaceBoard().size(), 1u);
    EXPECT_EQ(baud->GetBaudRate(2), 4800);

    nmeaBus.DeliverConfigNotice(7);
    EXPECT_EQ(TextsToInterfaceBoard(), (std::vector<std::string>{"<BR2=4800><MF=1>", "<BR2=38400>"}));
    nmeaBus.DeliverConfigNotice(31);
    EXPECT_EQ(TextsToInterfaceBoard().size(), 2u);

    // A section that disappears keeps its last rate.
    nmeaConfig.DeleteSection("NMEA2");
    nmeaBus.DeliverConfigNotice(31);
    EXPECT_EQ(baud->GetBaudRates(), (Rates{{2, "38400"}}));
}

TEST_F(NmeaBaudTest, TheFirstLoadAndAClearedLinkPushNothing)
{
    Build();
    rig->Request(30, 0);
    const std::size_t answered = rig->Sent().size();

    // With the link cleared, a changed rate is still stored but nothing is sent. The sent count is
    // compared against the answer to the first request.
    baud->SetRequestHandler(nullptr);
    nmeaConfig.Set("NMEA2", Key::cBaud, "38400");
    nmeaBus.DeliverConfigNotice(7);
    EXPECT_EQ(rig->Sent().size(), answered);
    EXPECT_EQ(baud->GetBaudRate(2), 38400) << "stored all the same";

    // A new object with rates already set never pushes on its first load.
    nmeaConfig.Set("NMEA1", Key::cBaud, "9600");
    NmeaBaudImplementation second(&nmeaConfig, &nmeaBus);
    EXPECT_EQ(rig->Sent().size(), answered);
}
}  // namespace
