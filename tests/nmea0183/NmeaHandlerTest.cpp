/*
 * Tests NmeaHandler, which takes raw text elements that arrive from the NMEA 0183 board on a port
 * and cuts them into sentences at '$' and at a line end. It checks each checksum, logs every valid
 * sentence, passes on only the types in that port's NMEA<n> receive filter, and publishes the
 * decoded values on the general link. The fixture sets a variation of 4 and lets every handled
 * type through on ports 1 and 2. Published drains the bus between checks. The handler keeps
 * priority holds in time: HDG over HDM on each port, and a GLL position over a GGA one, each for
 * five seconds on the rig's clock.
 */
#include "nmea0183/NmeaHandler.h"

#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "sensors/HeadingSource.h"
#include "sensors/NMEA0183WindSource.h"
#include "sensors/SourceDescriptor.h"
#include "sensors/Variation.h"
#include "support/NmeaSentenceText.h"
#include "support/RecordingNmeaLogger.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {
// Used as the receive filter of ports 1 and 2, so every sentence type in the tests passes unless a
// test narrows it.
const char* const cEveryHandledType = "GGA,GLL,VTG,HDM,HDT,HDG,ROT,TCF,VHW,VWR,VWT,XDR,ZDA,MWV";
// Magnetic plus variation gives true. For example, HDM 2.0 publishes 0x0501 at 2.0 and 0x0500 at
// 6.0, while HDT 123.4 gives 119.4 magnetic.
constexpr double cVariation = 4.0;

// One published value: its field, kind ('a' angle, 'f' float, 'i' integer),
// value and ageing flag.
struct Value {
    unsigned field;
    char kind;
    double value;
    // Defaults to true, so most expectations need only three fields. The HDG deviation and
    // variation values are among those marked false.
    bool ages = true;
};

std::vector<Value> ValuesOf(const DataItem& item)
{
    std::vector<Value> values;
    for (const auto& element : item.m_elements) {
        // Tries angle first, then float, then integer. An element of none of these stays '?' and
        // can never match an expectation. Every kind is compared through GetFloatData, so a letter
        // such as 'N' is compared as its character code.
        char kind = '?';
        if (dynamic_cast<const AngleDataElement*>(element.get())) {
            kind = 'a';
        } else if (dynamic_cast<const FloatDataElement*>(element.get())) {
            kind = 'f';
        } else if (dynamic_cast<const IntegerDataElement*>(element.get())) {
            kind = 'i';
        }
        values.push_back({static_cast<unsigned>(element->m_fieldId), kind, element->GetFloatData(), element->m_ages});
    }
    return values;
}

// Inheriting SensorRig gives the fixture config, bus, clock, store and alarms, which the tests use
// without qualification.
class NmeaHandlerTest : public ::testing::Test, protected SensorRig {
protected:
    NmeaHandlerTest()
    {
        // The variation is static and shared, so the destructor sets it back to 0 for other tests.
        // The handler is built after the filters are set, so its first load sees them.
        Variation::m_variation = cVariation;
        config.Set("NMEA1", Key::cRxFilter, cEveryHandledType);
        config.Set("NMEA2", Key::cRxFilter, cEveryHandledType);
        handler = std::make_unique<NmeaHandler>(&config, &bus, &log);
    }
    ~NmeaHandlerTest() override { Variation::m_variation = 0.0; }

    // One raw element of text from the NMEA 0183 board sender and a port.
    void Receive(const std::string& text, int port = 1)
    {
        // The port travels as the item's sender instance. The tests read the bus right after this
        // call.
        DataItem item(eSenderNmea0183, static_cast<eSenderInstance>(port), eLinkNmea0183, nullptr, eConfigNone);
        item.AddRawDataElement(std::vector<uint8_t>(text.begin(), text.end()), true);
        bus.Deliver(item);
    }
    // The values of every item published since the last call.
    std::vector<Value> Published()
    {
        std::vector<Value> values;
        for (const DataItem& item : bus.Items()) {
            // Every published item must come from the NMEA 0183 sender but on the general link,
            // not on the link it arrived on.
            EXPECT_EQ(item.m_senderId, eSenderNmea0183);
            EXPECT_EQ(item.m_linkId, eLinkGeneral);
            for (const Value& value : ValuesOf(item)) {
                values.push_back(value);
            }
        }
        // Clearing the bus means each call sees only the items published since the previous one.
        bus.Clear();
        return values;
    }
    // The fields published since the last call, in order.
    std::vector<unsigned> PublishedFields()
    {
        std::vector<unsigned> fields;
        for (const Value& value : Published()) {
            fields.push_back(value.field);
        }
        return fields;
    }

    RecordingNmeaLogger log;
    std::unique_ptr<NmeaHandler> handler;
};

void ExpectValues(const std::vector<Value>& expected, const std::vector<Value>& actual, const std::string& what)
{
    // An assertion on the size stops the check before the loop could index past the actual values.
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].field, actual[i].field) << what << " #" << i;
        EXPECT_EQ(expected[i].kind, actual[i].kind) << what << " #" << i;
        EXPECT_NEAR(expected[i].value, actual[i].value, 1e-6) << what << " #" << i;
        EXPECT_EQ(expected[i].ages, actual[i].ages) << what << " #" << i;
    }
}

TEST_F(NmeaHandlerTest, SentencesPublishTheirValuesInTheSystemsUnits)
{
    const struct {
        std::string sentence;
        std::vector<Value> expected;
    } cases[] = {
        // Deviation 2 W: magnetic 99.1, true adds the variation; no variation letter, no 0x0502.
        {"$HCHDG,101.1,2.0,W,,*38",
         {{0x0503, 'f', -2.0, false}, {0x0501, 'a', 99.1}, {0x0500, 'a', 99.1 + cVariation}}},
        {WithNmeaChecksum("$HCHDG,101.1,,,3.5,W"), {{0x0501, 'a', 101.1}, {0x0500, 'a', 101.1 + cVariation},
                                                      {0x0502, 'f', -3.5, false}}},
        {"$IIROT,-12.0,A*38", {{0x0520, 'f', -0.2}}},
        {WithNmeaChecksum("$IIROT,-12.0,V"), {}},
        {WithNmeaChecksum("$IIROT,,A"), {}},
        // Apparent wind also as the fields every network's wind input reads.
        {"$IIVWR,045.0,L,10.0,N,5.1,M,18.5,K*5F",
         {{0x0303, 'f', -45.0}, {0x1302, 'a', -45.0}, {0x0306, 'f', 10.0}, {0x1300, 'f', 10.0}, {0x1301, 'f', 5.1}}},
        {WithNmeaChecksum("$IIVWR,190.0,R,,N,,M,,K"), {{0x0303, 'f', 190.0}, {0x1302, 'a', -170.0}}},
        // An angle without a side, and empty speeds, publish nothing.
        {WithNmeaChecksum("$IIVWR,045.0,,,N,,M,,K"), {}},
        {WithNmeaChecksum("$IIVWT,030.0,R,12.0,N,6.2,M,,K"),
         {{0x1322, 'f', 30.0}, {0x1320, 'f', 12.0}, {0x1321, 'f', 6.2}}},
        {"$IIXDR,A,-3.0,D,RUDDER*5B", {{0x0711, 'a', -3.0}}},
        // Numbers far out of range are wrapped all the way in.
        {WithNmeaChecksum("$IIXDR,A,-545.0,D,RUDDER"), {{0x0711, 'a', 175.0}}},
        {WithNmeaChecksum("$IIHDT,730.0,T"), {{0x0500, 'a', 10.0}, {0x0501, 'a', 10.0 - cVariation}}},
        {WithNmeaChecksum("$IIXDR,A,5.0,D,Heel_Angle,C,18.5,C,AirTemp,P,1.013,B,Baro"),
         {{0x0710, 'a', 5.0}, {0x0700, 'f', 18.5}, {0x0720, 'f', 1.013}}},
        // Quality 2 (differential) carries a position.
        {"$GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,*44",
         {{0x0146, 'i', 8}, {0x0145, 'i', 2}, {0x0100, 'f', 48.1173}, {0x0101, 'f', 11.0 + 31.0 / 60.0},
          {0x0106, 'i', 45319}}},
        {WithNmeaChecksum("$GPGGA,123519,4807.038,S,01131.000,W,4,12,0.9,545.4,M,46.9,M,,"),
         {{0x0146, 'i', 12}, {0x0145, 'i', 4}, {0x0100, 'f', -48.1173}, {0x0101, 'f', -(11.0 + 31.0 / 60.0)},
          {0x0106, 'i', 45319}}},
        // Dead reckoning, no fix, simulation: no position.
        {WithNmeaChecksum("$GPGGA,123519,4807.038,N,01131.000,E,6,08,0.9,545.4,M,46.9,M,,"),
         {{0x0146, 'i', 8}, {0x0145, 'i', 6}}},
        {WithNmeaChecksum("$GPGGA,123519,4807.038,N,01131.000,E,0,00,0.9,545.4,M,46.9,M,,"),
         {{0x0146, 'i', 0}, {0x0145, 'i', 0}}},
        {WithNmeaChecksum("$GPGGA,123519,4807.038,N,01131.000,E,8,08,0.9,545.4,M,46.9,M,,"),
         {{0x0146, 'i', 8}, {0x0145, 'i', 8}}},
        // A fix without a position, or with one out of range.
        {WithNmeaChecksum("$GPGGA,123519,,N,,E,1,08,0.9,545.4,M,46.9,M,,"), {{0x0146, 'i', 8}, {0x0145, 'i', 1}}},
        {WithNmeaChecksum("$GPGGA,123519,9107.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         {{0x0146, 'i', 8}, {0x0145, 'i', 1}}},
        {WithNmeaChecksum("$GPGLL,4916.45,N,12311.12,W,225444,A"),
         {{0x0110, 'f', 4916.45}, {0x0112, 'i', 'N'}, {0x0100, 'f', 49.0 + 16.45 / 60.0}, {0x0111, 'f', 12311.12},
          {0x0113, 'i', 'W'}, {0x0101, 'f', -(123.0 + 11.12 / 60.0)}, {0x0106, 'i', 22 * 3600 + 54 * 60 + 44}}},
        {WithNmeaChecksum("$GPGLL,4916.45,N,12311.12,W,225444,V"), {}},
        {WithNmeaChecksum("$GPGLL,,N,,W,225444,A"), {}},
        {WithNmeaChecksum("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"),
         {{0x0104, 'a', 54.7}, {0x0105, 'a', 54.7 - cVariation}, {0x0103, 'f', 5.5}, {0x0109, 'f', 10.2}}},
        {WithNmeaChecksum("$GPVTG,,T,034.4,M,,N,,K"), {{0x0105, 'a', 34.4}, {0x0104, 'a', 34.4 + cVariation}}},
        {WithNmeaChecksum("$IIHDT,123.4,T"), {{0x0500, 'a', 123.4}, {0x0501, 'a', 123.4 - cVariation}}},
        {WithNmeaChecksum("$IIHDM,002.0,M"), {{0x0501, 'a', 2.0}, {0x0500, 'a', 2.0 + cVariation}}},
        {WithNmeaChecksum("$IIHDM,002.0,T"), {}},
        {WithNmeaChecksum("$IIVHW,,T,090.0,M,6.5,N,12.0,K"),
         {{0x0501, 'a', 90.0}, {0x0500, 'a', 90.0 + cVariation}, {0x0202, 'f', 6.5}, {0x0205, 'f', 12.0}}},
        // Heel 350 is -10; an empty heel rate is left out.
        {WithNmeaChecksum("$PTCF,1.0,A,350.0,2.5,,0.3"), {{0x0710, 'a', -10.0}, {0x0722, 'a', 2.5},
                                                            {0x0767, 'f', 0.3}}},
        {WithNmeaChecksum("$GPZDA,160012.71,11,03,2004,-1,00"),
         {{0x1147, 'f', 1079020812.0, false}, {0x1146, 'f', 1079020812.0, false}}},
        // Logged, but no handler of its own.
        {WithNmeaChecksum("$IIMWV,045.0,R,10.0,N,A"), {}},
    };
    // A fresh handler for each case drops any priority hold from an earlier case. Without it, an
    // HDG case would silence the HDM and HDT cases after it for five seconds. The line end is
    // added because a sentence without one is never handled. Worked examples: ROT -12.0 gives -0.2
    // (divided by 60); VWR 190 R gives -170 and 045 L gives -45; XDR -545 wraps to 175 (-545 +
    // 720); the GGA latitude 4807.038 gives 48 + 7.038/60 = 48.1173, and its time 123519 gives
    // 12*3600 + 35*60 + 19 = 45319.
    for (const auto& c : cases) {
        handler = std::make_unique<NmeaHandler>(&config, &bus, &log);
        Receive(c.sentence + "\r\n");
        ExpectValues(c.expected, Published(), c.sentence);
    }
}

TEST_F(NmeaHandlerTest, EveryValidSentenceIsLoggedWithItsSenderFilteredOrNot)
{
    // Port 1 is narrowed to HDT, so the valid HDM is logged but publishes nothing. Its copy with
    // checksum *00 fails the check and is neither logged nor published.
    config.Set("NMEA1", Key::cRxFilter, "HDT");
    bus.DeliverConfigNotice(7);
    const std::string hdm = WithNmeaChecksum("$IIHDM,002.0,M");
    Receive(hdm + "\r\n" + "$IIHDM,002.0,M*00\r\n", 1);

    EXPECT_TRUE(Published().empty());
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);  // the bad checksum is not logged
    EXPECT_EQ(entries[0].type, HDM);
    EXPECT_EQ(entries[0].sender, 0x0C01);
    EXPECT_EQ(entries[0].sentence, hdm + "\r\n");
}

TEST_F(NmeaHandlerTest, LandedInputsOfPortOneReadTheHeadingAndTheWind)
{
    config.Set("headingsource0", Key::cSource, "NMEA0183");
    config.Set("headingsource0", Key::cInstance, "1");
    config.Set("windsource0", Key::cSource, "NMEA0183");
    // Every published item is fed into the store, so the heading and wind sources below read what
    // the handler produced.
    bus.onPublish = [this](const DataItem& item) { store.Update(item); };

    Receive(WithNmeaChecksum("$HCHDG,101.1,,,,") + "\r\n" + "$IIVWR,045.0,L,10.0,N,5.1,M,18.5,K*5F\r\n", 1);

    // The heading source on instance 1 reads the true heading: the HDG 101.1 plus the variation,
    // 105.1.
    HeadingSource heading(&config, &store, &alarms, SourceDescriptor::Read(&config, "headingsource0", 0));
    Angle degrees;
    ASSERT_TRUE(heading.GetHeading(degrees));
    EXPECT_NEAR(degrees.Degrees(), 101.1 + cVariation, 1e-6);

    NMEA0183WindSource wind(&config, &store, &alarms, &bus, 0, static_cast<eSenderInstance>(1));
    Angle angle;
    double knots = 0.0;
    ASSERT_TRUE(wind.GetApparentWindAngle(angle));
    ASSERT_TRUE(wind.GetApparentWindSpeed(knots));
    EXPECT_NEAR(angle.Degrees(), -45.0, 1e-6);
    EXPECT_NEAR(knots, 10.0, 1e-6);

    // Another port's input reads nothing of it.
    NMEA0183WindSource otherPort(&config, &store, &alarms, &bus, 0, static_cast<eSenderInstance>(2));
    EXPECT_FALSE(otherPort.GetApparentWindAngle(angle));
}

// A sentence of `length` characters from '$' to the end of its checksum:
// an HDT whose heading is padded with zeros.
std::string HdtOfLength(std::size_t length)
{
    // Zeros pad the heading one character at a time until the checksummed sentence reaches the
    // wanted length. The base sentence is 17 characters, so any longer length can be hit exactly.
    std::string heading = "123.4";
    while (WithNmeaChecksum("$IIHDT," + heading + ",T").size() < length) {
        heading += "0";
    }
    const std::string sentence = WithNmeaChecksum("$IIHDT," + heading + ",T");
    EXPECT_EQ(sentence.size(), length);
    return sentence;
}

TEST_F(NmeaHandlerTest, FramingCutsSentencesAtDollarAndLineEnd)
{
    const struct {
        const char* what;
        std::string text;
        std::size_t logged;
        std::size_t headings;  // 0x0500 values published
    } cases[] = {
        {"9 characters", "$IIHDT*" + NmeaChecksumHex("$IIHDT") + "\r\n", 0, 0},
        {"10 characters", WithNmeaChecksum("$IIHDT,") + "\r\n", 1, 0},
        {"93 characters", HdtOfLength(93) + "\r\n", 1, 1},
        {"94 characters", HdtOfLength(94) + "\r\n", 0, 0},
        {"94 characters, then a sentence", HdtOfLength(94) + WithNmeaChecksum("$IIHDT,1.0,T") + "\n", 1, 1},
        {"a second dollar reopens", "$" + WithNmeaChecksum("$GPHDT,10.0,T") + "\r\n", 1, 1},
        {"line feed alone ends it", WithNmeaChecksum("$GPHDT,10.0,T") + "\n", 1, 1},
        {"no line end", WithNmeaChecksum("$GPHDT,10.0,T"), 0, 0},
        {"garbage before", "\x01\xff junk" + WithNmeaChecksum("$GPHDT,10.0,T") + "\r\n", 1, 1},
        {"two sentences", WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n" + WithNmeaChecksum("$IIHDT,20.0,T") + "\r\n", 2,
         2},
    };
    // The handler and the log are rebuilt for each case, so neither a partly framed sentence nor
    // earlier log entries carry over. The cases show the framing limits: 9 characters is too short
    // and 10 is logged, 93 is accepted and 94 is dropped, and a sentence after an overlong one is
    // still handled.
    for (const auto& c : cases) {
        handler = std::make_unique<NmeaHandler>(&config, &bus, &log);
        log.Clear();
        Receive(c.text);
        EXPECT_EQ(log.Entries().size(), c.logged) << c.what;
        std::size_t headings = 0;
        for (unsigned field : PublishedFields()) {
            headings += field == 0x0500 ? 1 : 0;
        }
        EXPECT_EQ(headings, c.headings) << c.what;
    }
}

TEST_F(NmeaHandlerTest, TwoSentencesInOneElementGiveOneItemAndASplitSentenceIsLost)
{
    Receive(WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n" + WithNmeaChecksum("$IIROT,60.0,A") + "\r\n");
    const auto items = bus.Items();
    // Both sentences arrive in one element, so their three values (two from HDT, one from ROT)
    // share a single item under instance 1.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].m_senderInstance, 1);
    EXPECT_EQ(ValuesOf(items[0]).size(), 3u);
    bus.Clear();

    const std::string sentence = WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n";
    // The handler does not keep framing state across elements, so a sentence split over two
    // elements publishes nothing.
    Receive(sentence.substr(0, 8));
    Receive(sentence.substr(8));
    EXPECT_TRUE(bus.Items().empty());
}

TEST_F(NmeaHandlerTest, FiltersChooseWhatEachPortHandsOn)
{
    const std::string hdt = WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n";
    config.Set("NMEA0", Key::cRxFilter, "HDT");
    config.Set("NMEA2", Key::cRxFilter, "ROT");
    config.Set("nmeax", Key::cRxFilter, "HDT");
    config.Set("nmea99999999999", Key::cRxFilter, "HDT");
    // Sections whose suffix is not a plain port number give no filter. Port 3 has no filter entry,
    // and port 2 lets only ROT through.
    handler = std::make_unique<NmeaHandler>(&config, &bus, &log);

    Receive(hdt, 3);  // no entry
    EXPECT_TRUE(Published().empty());
    Receive(hdt, 2);  // not in the port's filter
    EXPECT_TRUE(Published().empty());
    // Instance 20 is handled by the NMEA0 filter.
    Receive(hdt, 20);  // port 0
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x0500, 0x0501}));
    Receive(hdt, 1);
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x0500, 0x0501}));

    // Another area's notice changes nothing; the NMEA notice replaces every filter.
    config.Set("NMEA1", Key::cRxFilter, "ROT");
    config.Set("NMEA2", Key::cRxFilter, "HDT");
    // Notice 5 leaves the old filters in place. Notice 7 reloads them, so port 1 then passes only
    // ROT and port 2 passes only HDT.
    bus.DeliverConfigNotice(5);
    Receive(hdt, 1);
    EXPECT_EQ(PublishedFields().size(), 2u);
    bus.DeliverConfigNotice(7);
    Receive(hdt, 1);
    EXPECT_TRUE(Published().empty());
    Receive(hdt, 2);
    EXPECT_EQ(PublishedFields().size(), 2u);

    // A group without a filter hands nothing on.
    config.DeleteKey("NMEA2", Key::cRxFilter);
    // After the key is deleted, notice 31 reloads the filters, and port 2, now without a filter,
    // passes nothing.
    bus.DeliverConfigNotice(31);
    Receive(hdt, 2);
    EXPECT_TRUE(Published().empty());
}

TEST_F(NmeaHandlerTest, PortFFHandsNothingOnEvenWithAFilter)
{
    // Published under instance 0xFF a value would answer a read of every port.
    const std::string hdt = WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n";
    config.Set("NMEA255", Key::cRxFilter, "HDT");
    config.Set("NMEA254", Key::cRxFilter, "HDT");
    handler = std::make_unique<NmeaHandler>(&config, &bus, &log);
    // On port 255 the sentence is still logged once but publishes nothing, even with a matching
    // filter. Port 254 behaves like any other port.
    Receive(hdt, 255);
    EXPECT_TRUE(Published().empty());
    EXPECT_EQ(log.Entries().size(), 1u);
    Receive(hdt, 254);
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x0500, 0x0501}));
}

TEST_F(NmeaHandlerTest, AHigherHeadingSentenceHoldsItsPortForFiveSeconds)
{
    const std::string hdg = WithNmeaChecksum("$HCHDG,101.1,,,,") + "\r\n";
    const std::string hdm = WithNmeaChecksum("$IIHDM,050.0,M") + "\r\n";
    const std::vector<unsigned> heading = {0x0501, 0x0500};

    Receive(hdg, 1);
    EXPECT_EQ(PublishedFields(), heading);
    // A gap of exactly 5 s is still inside the hold. One more nanosecond ends it, and the HDM then
    // publishes.
    clock.Advance(std::chrono::seconds(5));
    Receive(hdm, 1);
    EXPECT_TRUE(Published().empty()) << "HDM within 5 s of HDG";
    Receive(hdm, 2);
    EXPECT_EQ(PublishedFields(), heading) << "ports never compete";

    clock.Advance(std::chrono::nanoseconds(1));
    Receive(hdm, 1);
    EXPECT_EQ(PublishedFields(), heading) << "HDM after 5 s of no HDG";
    // A new HDG publishes at once and renews the hold, so the HDM straight after it is dropped
    // again.
    Receive(hdg, 1);
    EXPECT_EQ(PublishedFields(), heading) << "HDG takes over at once";
    Receive(hdm, 1);
    EXPECT_TRUE(Published().empty());
}

TEST_F(NmeaHandlerTest, AnHdgWithoutHeadingDoesNotHoldTheSlot)
{
    // A compass fault: HDG keeps coming with an empty heading.
    Receive(WithNmeaChecksum("$HCHDG,,2.0,E,3.0,W") + "\r\n", 1);
    // Only the deviation and variation fields come out, and because there is no heading, a later
    // HDT on the same port is not held off.
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x0503, 0x0502}));
    Receive(WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n", 1);
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x0500, 0x0501}));
}

TEST_F(NmeaHandlerTest, PositionPriorityPrefersGllAndTrackIsNeverRefused)
{
    const std::string gll = WithNmeaChecksum("$GPGLL,4916.45,N,12311.12,W,225444,A") + "\r\n";
    const std::string gga = WithNmeaChecksum("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
    Receive(gll);
    // A valid GLL publishes seven fields. The GGA that follows within 5 s keeps only 0x0146 and
    // 0x0145 and drops its position and time.
    EXPECT_EQ(PublishedFields().size(), 7u);
    Receive(gga);
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x0146, 0x0145})) << "GGA within 5 s of GLL";
    // An invalid GLL position does not renew the hold.
    clock.Advance(std::chrono::seconds(4));
    Receive(WithNmeaChecksum("$GPGLL,,N,,W,225444,A") + "\r\n");
    // The hold still dates from the GLL at 0 s, so the GGA at 6 s publishes all five of its
    // fields.
    clock.Advance(std::chrono::seconds(2));
    Receive(gga);
    EXPECT_EQ(PublishedFields().size(), 5u);

    const std::string vtg = WithNmeaChecksum("$GPVTG,054.7,T,,M,,N,,K") + "\r\n";
    Receive(vtg);
    Receive(vtg);
    // Two VTGs in a row each publish their two track fields (true and magnetic), four in all, so
    // track is never held off.
    EXPECT_EQ(PublishedFields().size(), 4u);
}
}  // namespace
