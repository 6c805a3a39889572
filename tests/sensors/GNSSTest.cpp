// ctest-labels: concurrency
#include "sensors/GNSS.h"

#include "core/ConfigNames.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// The constructor writes the last known position 50.5, -1.25. GetDefaultPosition returns it until
// a good fix replaces it, and a reload restores it.
class GNSSTest : public ::testing::Test {
protected:
    GNSSTest()
    {
        rig.config.Set(Section::cLastKnownPosition, Key::cLatitude, "50.5");
        rig.config.Set(Section::cLastKnownPosition, Key::cLongitude, "-1.25");
    }

    // A fix under a packed sender: latitude, longitude, fix time, integrity, satellites.
    void StoreFix(unsigned short sender, double latitude, double longitude, int ageMs = 0)
    {
        // ageMs makes each stored value that old on the rig's clock, which the freshness cases
        // rely on.
        rig.StoreFloat(sender, 0x100, latitude, ageMs);
        rig.StoreFloat(sender, 0x101, longitude, ageMs);
        rig.StoreFloat(sender, 0x106, 43200, ageMs);
        rig.StoreFloat(sender, 0x145, 1, ageMs);
        rig.StoreFloat(sender, 0x146, 9, ageMs);
    }
    void Input(int input, const std::string& source, const std::string& key = "", const std::string& value = "")
    {
        const std::string section = "gnsssource" + std::to_string(input);
        rig.config.Set(section, Key::cSource, source);
        if (!key.empty()) {
            rig.config.Set(section, key, value);
        }
    }
    // Both values start as NaN, so a call that left them unwritten shows up as NaN.
    std::pair<double, double> DefaultPosition(GNSS& gnss)
    {
        double latitude = cNaN, longitude = cNaN;
        gnss.GetDefaultPosition(latitude, longitude);
        return {latitude, longitude};
    }
    // Checks that every published item comes from the pilot sender address on the pilot link and
    // that every element has m_ages set, then collects the field ids.
    std::vector<unsigned> PublishedFields()
    {
        std::vector<unsigned> fields;
        for (const DataItem& item : rig.bus.Items()) {
            EXPECT_EQ(item.SenderAddress(), cPilotSenderAddress);
            EXPECT_EQ(item.m_linkId, eLinkPilot);
            for (const auto& element : item.m_elements) {
                EXPECT_TRUE(element->m_ages);
                fields.push_back(element->m_fieldId);
            }
        }
        return fields;
    }

    SensorRig rig;
};

TEST_F(GNSSTest, GoodFixFillsTheRecordPublishesAndBecomesTheDefault)
{
    Input(0, "NMEA0183", Key::cInstance, "2");
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    EXPECT_EQ(DefaultPosition(gnss), std::make_pair(50.5, -1.25));
    // 0x0C02 is what SourceDescriptor gives NMEA0183 instance 2: (12 << 8) | 2.
    StoreFix(0x0C02, 10.0, 20.0);

    LatLongDistributionData data;
    ASSERT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 10.0);
    EXPECT_EQ(data.longitude, 20.0);
    EXPECT_EQ(data.fixTime, 43200);
    EXPECT_EQ(data.integrity, 1);
    EXPECT_EQ(data.satellites, 9);
    EXPECT_EQ(data.latitudeHemisphere, 'N');
    EXPECT_EQ(data.longitudeHemisphere, 'E');
    // Only latitude, longitude and fix time are published; integrity and satellites stay in the
    // record.
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x2011, 0x2012, 0x2016}));
    EXPECT_EQ(rig.bus.FloatValues(0x2011), std::vector<double>{10.0});
    EXPECT_EQ(rig.bus.FloatValues(0x2012), std::vector<double>{20.0});
    EXPECT_EQ(rig.bus.IntegerValues(0x2016), std::vector<int>{43200});

    // Ten seconds of silence: no fix, the last one is remembered.
    rig.clock.Advance(std::chrono::seconds(10));
    EXPECT_FALSE(gnss.GetPosition(data));
    EXPECT_EQ(DefaultPosition(gnss), std::make_pair(10.0, 20.0));
    // A reload goes back to the configured position.
    rig.bus.DeliverConfigNotice(13);
    EXPECT_EQ(DefaultPosition(gnss), std::make_pair(50.5, -1.25));
}

TEST_F(GNSSTest, ActiveInputPublishesUnderItsOwnFields)
{
    rig.config.Set(Section::cSettings, Key::cGNSSInputs, "4");
    Input(0, "NMEA0183", Key::cInstance, "1");
    Input(2, "Fastnet", Key::cFastnetNode, "5");
    // The default names input 2 in a different case and still matches. Input 2 is Fastnet node 5
    // at 0x0B05, so the fix under 0x0C01 for input 0 is not read. Field ids shift with the input,
    // from 0x2011 for input 0 to 0x2031 for input 2.
    rig.config.Set(Section::cGNSS, Key::cDefault, "GNSSSource2");
    StoreFix(0x0C01, 1.0, 1.0);
    StoreFix(0x0B05, 30.0, 40.0);
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    EXPECT_EQ(gnss.ActiveInput(), 2);
    LatLongDistributionData data;
    ASSERT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 30.0);
    EXPECT_EQ(PublishedFields(), (std::vector<unsigned>{0x2031, 0x2032, 0x2036}));
}

// Each case fails differently: a stale longitude, a latitude beyond plus or minus 90, a longitude
// beyond 180, or a non-finite value. None of them publishes anything or updates the default, yet
// GetPosition still fills the record.
TEST_F(GNSSTest, NoPositionPublishesNothingAndKeepsTheDefault)
{
    const struct {
        const char* name;
        double latitude;
        double longitude;
        int longitudeAgeMs;
    } cases[] = {
        {"longitude 6 s old", 10.0, 20.0, 6000},
        {"latitude 91", 91.0, 20.0, 0},
        {"latitude -90.5", -90.5, 20.0, 0},
        {"longitude 180.5", 10.0, 180.5, 0},
        {"latitude NaN", cNaN, 20.0, 0},
        {"longitude infinite", 10.0, std::numeric_limits<double>::infinity(), 0},
    };
    Input(0, "NMEA0183");
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    for (const auto& c : cases) {
        rig.bus.Clear();
        StoreFix(0x0C00, c.latitude, 0.0);
        // StoreFix wrote longitude 0; this line overwrites it with the case's value and age.
        rig.StoreFloat(0x0C00, 0x101, c.longitude, c.longitudeAgeMs);
        LatLongDistributionData data;
        EXPECT_FALSE(gnss.GetPosition(data)) << c.name;
        if (std::isfinite(c.latitude)) {
            EXPECT_EQ(data.latitude, c.latitude) << c.name << ": every member is written";
        }
        EXPECT_EQ(data.fixTime, 43200) << c.name;
        EXPECT_TRUE(rig.bus.Items().empty()) << c.name;
        EXPECT_EQ(DefaultPosition(gnss), std::make_pair(50.5, -1.25)) << c.name;
    }
    // The globe's edges are positions.
    StoreFix(0x0C00, -90.0, 180.0);
    LatLongDistributionData data;
    EXPECT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(DefaultPosition(gnss), std::make_pair(-90.0, 180.0));
}

// Fields that were never stored come back as fixTime 0 and integrity and satellites -1,
// overwriting the 5s preset in data. The stale longitude comes back as NaN while the fresh
// latitude is still copied.
TEST_F(GNSSTest, MissingFieldsGiveTheirNotFoundValues)
{
    Input(0, "NMEA0183");
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    rig.StoreFloat(0x0C00, 0x100, 10.0);
    rig.StoreFloat(0x0C00, 0x101, 20.0, 6000);
    LatLongDistributionData data;
    data.fixTime = 5;
    data.integrity = 5;
    data.satellites = 5;
    EXPECT_FALSE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 10.0);
    EXPECT_TRUE(std::isnan(data.longitude));
    EXPECT_EQ(data.fixTime, 0);
    EXPECT_EQ(data.integrity, -1);
    EXPECT_EQ(data.satellites, -1);
}

// A receiver that sends its fix time, integrity or satellite count as N/A has
// them published unset: read as not found, never as the smallest int.
TEST_F(GNSSTest, UnsetFieldsGiveTheirNotFoundValues)
{
    Input(0, "NMEA0183");
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    StoreFix(0x0C00, 10.0, 20.0);
    rig.StoreFloat(0x0C00, 0x106, cNaN);
    rig.StoreFloat(0x0C00, 0x145, cNaN);
    rig.StoreFloat(0x0C00, 0x146, cNaN);
    LatLongDistributionData data;
    // NaN in these three fields does not stop the fix from counting.
    EXPECT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(data.fixTime, 0);
    EXPECT_EQ(data.integrity, -1);
    EXPECT_EQ(data.satellites, -1);
    // The published integer elements are checked too, not only the record.
    for (const DataItem& item : rig.bus.Items()) {
        for (const auto& element : item.m_elements) {
            EXPECT_NE(element->GetIntegerData(), INT_MIN) << std::hex << element->m_fieldId;
        }
    }
}

TEST_F(GNSSTest, ActiveInputWithoutSourceLeavesEverythingUntouched)
{
    // Pilot Interface reads as network Other, so input 0 has no source. The fixes under 0x1E00 and
    // 0x1F00, senders 30 and 31, show that nothing is read from those addresses, and every output
    // keeps its preset.
    Input(0, "Pilot Interface");
    StoreFix(0x1E00, 10.0, 20.0);
    StoreFix(0x1F00, 10.0, 20.0);
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    LatLongDistributionData data;
    data.latitude = 1.0;
    EXPECT_FALSE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 1.0);
    double sog = 3.0;
    Angle cog(4.0);
    gnss.GetSOGCOG(sog, cog);
    EXPECT_EQ(sog, 3.0);
    EXPECT_EQ(cog.Degrees(), 4.0);
}

TEST_F(GNSSTest, SpeedAndCourseOverGround)
{
    // Processor is sender 15 at 0x0F00, where 0x103 holds speed and 0x104 holds course. With
    // nothing stored both come back NaN. A speed 5001 ms old is dropped on its own while the fresh
    // course is still returned.
    Input(0, "Processor");
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    double sog = 0.0;
    Angle cog(1.0);
    gnss.GetSOGCOG(sog, cog);
    EXPECT_TRUE(std::isnan(sog));
    EXPECT_TRUE(std::isnan(cog.Degrees()));

    rig.StoreFloat(0x0F00, 0x103, 6.5);
    rig.StoreAngle(0x0F00, 0x104, 271.0);
    gnss.GetSOGCOG(sog, cog);
    EXPECT_EQ(sog, 6.5);
    EXPECT_EQ(cog.Degrees(), 271.0);

    rig.StoreFloat(0x0F00, 0x103, 6.5, 5001);
    gnss.GetSOGCOG(sog, cog);
    EXPECT_TRUE(std::isnan(sog));
    EXPECT_EQ(cog.Degrees(), 271.0);
}

TEST_F(GNSSTest, FastnetNodeZeroReadsAnyNode)
{
    // Node 0 gives instance 0xFF, which reads whichever node's fix is stored, here node 7 at
    // 0x0B07.
    Input(0, "Fastnet", Key::cFastnetNode, "0");
    StoreFix(0x0B07, 12.0, 13.0);
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    LatLongDistributionData data;
    ASSERT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 12.0);
}

TEST_F(GNSSTest, Nmea2000DeviceIsLookedUpAtEveryRead)
{
    FakeN2KDevices devices;
    // Unique id 4242 is looked up on every GetPosition and GetSOGCOG call, so moving the device
    // from 0x10 to 0x11 switches which fix is read. The fix at 0x0D00 shows that an unplaced
    // device is not treated as address 0.
    Input(0, "NMEA2000", Key::cUniqueId, "4242");
    StoreFix(0x0D10, 10.0, 20.0);
    StoreFix(0x0D11, 11.0, 21.0);
    StoreFix(0x0D00, 80.0, 80.0);
    rig.StoreFloat(0x0D10, 0x103, 5.0);
    GNSS gnss(&rig.config, &rig.store, &rig.bus);
    LatLongDistributionData data;
    double sog = 0.0;
    Angle cog;

    EXPECT_FALSE(gnss.GetPosition(data)) << "device not on the bus";
    EXPECT_TRUE(std::isnan(data.latitude));
    gnss.GetSOGCOG(sog, cog);
    EXPECT_TRUE(std::isnan(sog));

    devices.Place(4242, 0x10);
    ASSERT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 10.0);
    gnss.GetSOGCOG(sog, cog);
    EXPECT_EQ(sog, 5.0);

    devices.Place(4242, 0x11);
    ASSERT_TRUE(gnss.GetPosition(data));
    EXPECT_EQ(data.latitude, 11.0);

    devices.Remove(4242);
    EXPECT_FALSE(gnss.GetPosition(data));
    // Losing the device keeps its last good fix as the default.
    EXPECT_EQ(DefaultPosition(gnss), std::make_pair(11.0, 21.0));
}

TEST_F(GNSSTest, DefaultPositionIsNeverHalfWritten)
{
    // Fixes lie on longitude = 2 x latitude, and so does the configured
    // position; a torn pair would not.
    rig.config.Set(Section::cLastKnownPosition, Key::cLatitude, "5");
    rig.config.Set(Section::cLastKnownPosition, Key::cLongitude, "10");
    Input(0, "NMEA0183");
    StoreFix(0x0C00, 30.0, 60.0);
    GNSS gnss(&rig.config, &rig.store, &rig.bus);

    // Three threads race here. The reader checks each pair, busThread calls LoadConfig, which
    // restores the configured pair, and the main thread's good fixes set 30, 60 as the default. A
    // NaN left in the reader's start values also fails the check, so every call must write both
    // values.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            double latitude = cNaN, longitude = cNaN;
            gnss.GetDefaultPosition(latitude, longitude);
            if (longitude != 2.0 * latitude) {
                ++torn;
            }
        }
    });
    std::thread busThread([&] {
        for (int i = 0; i < 200; ++i) {
            gnss.LoadConfig();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        LatLongDistributionData data;
        EXPECT_TRUE(gnss.GetPosition(data));
        // Dropping each round's published items keeps the bus from holding all 2000 rounds of
        // them.
        rig.bus.Clear();
    }
    busThread.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
}  // namespace
