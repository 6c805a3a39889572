// ctest-labels: concurrency
#include "sensors/HeelAngleImplementation.h"

#include "core/ConfigNames.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Stands for "nothing published" in Last and for "no value" in the expected results.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double k = 1.0 / 16384.0;  // g per count
constexpr double cGyroScale = 262.144;
// Sender address the motion sensor publishes under. GetRollPitchYawRate falls back to this address
// for missing rates.
constexpr unsigned short cBoard = 0x1E00;

using Fields = std::vector<std::pair<unsigned, int>>;

// The tilt of the u axis out of the plane of v and w: atan(u / sqrt(v*v + w*w)),
// in degrees.
double Tilt(double u, double v, double w)
{
    // 57.29577951308232 is degrees per radian. Tilt(1, 0, 1) is atan(1) = 45. With v and w both
    // zero the division gives ±inf (±90) or, for u = 0, NaN.
    return std::atan(u / std::sqrt(v * v + w * w)) * 57.29577951308232;
}

class HeelAngleTest : public ::testing::Test {
protected:
    // Routing publications into the store lets GetHeelTrim and the temperature check read back
    // what the module wrote.
    HeelAngleTest()
    {
        // What the module publishes reaches the store, as on the bus.
        rig.bus.onPublish = [this](const DataItem& item) { rig.store.Update(item); };
    }

    // A Type of "true" selects the motion sensor path. Config is written before Build because the
    // module reads it on construction and otherwise only on a config notice (see
    // ReloadsOnItsOwnAreaOrAll).
    std::unique_ptr<HeelAngleImplementation> MotionSensor(const std::string& backPlate, const std::string& cableExit)
    {
        rig.config.Set(Section::cHeel, Key::cType, "true");
        rig.config.Set(Section::cHeel, Key::cBackplate, backPlate);
        rig.config.Set(Section::cHeel, Key::cCableExit, cableExit);
        return Build();
    }
    // The module keeps pointers into rig. rig is a fixture member, so it outlives every module a
    // test body creates.
    std::unique_ptr<HeelAngleImplementation> Build()
    {
        return std::make_unique<HeelAngleImplementation>(&rig.config, &rig.store, &rig.bus);
    }

    // One item of the pilot interface board with integer fields.
    void Board(const Fields& fields)
    {
        // Every element is an aging integer from the interface board, instance 0, on the general
        // link.
        DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
        for (const auto& field : fields) {
            item.AddIntegerDataElement(F(field.first), field.second, true);
        }
        rig.bus.Deliver(item);
    }
    void Accelerometer(int x, int y, int z, const Fields& more = {})
    {
        // 0x740–0x742 always come first. Extra fields such as the gyro fields 0x760–0x762 follow
        // them in the same item.
        Fields fields{{0x740, x}, {0x741, y}, {0x742, z}};
        fields.insert(fields.end(), more.begin(), more.end());
        Board(fields);
    }

    // The newest published value of a field, NaN when none.
    double Last(unsigned field)
    {
        // FloatValues lists every published value of the field in order, so back() is the newest.
        const std::vector<double> values = rig.bus.FloatValues(field);
        return values.empty() ? cNaN : values.back();
    }
    // Counts publications of a field, so a test can tell whether an item produced a new attitude.
    size_t Count(unsigned field) { return rig.bus.FloatValues(field).size(); }

    SensorRig rig;
};

// A signed board axis as the mounting table writes it: "+ax", "-gz", ...
double Pick(const char* term, const double (&values)[3])
{
    // Only the sign and the axis letter are read: 'x', 'y', 'z' map to 0, 1, 2. The 'a' or 'g' is
    // ignored, so the caller passes the matching array. For example, "-gy" gives -g[1].
    const int axis = term[2] - 'x';
    return (term[0] == '-' ? -1.0 : 1.0) * values[axis];
}
double TiltPick(const char* term, const double (&a)[3])
{
    const int axis = term[2] - 'x';
    // The other two axes follow in cyclic order, and only their squares matter. For example, "+az"
    // gives Tilt(a[2], a[0], a[1]).
    return Tilt(Pick(term, a), a[(axis + 1) % 3], a[(axis + 2) % 3]);
}

TEST_F(HeelAngleTest, MountingTableMapsBoardAxesOntoTheBoat)
{
    // Twenty mountings, each with a back plate and a cable exit on different axes. For each, the
    // expected heel and trim are signed accelerometer axes, and roll, pitch and yaw are signed
    // gyro axes.
    const struct {
        const char* backPlate;
        const char* cableExit;
        const char *heel, *trim, *roll, *pitch, *yaw;
    } rows[] = {
        {"forward", "starboard", "+ax", "-az", "+gz", "-gx", "-gy"},
        {"forward", "port", "-ax", "-az", "+gz", "+gx", "+gy"},
        {"forward", "down", "+ay", "-az", "+gz", "+gy", "-gx"},
        {"aft", "starboard", "+ax", "+az", "-gz", "-gx", "+gy"},
        {"aft", "port", "-ax", "+az", "-gz", "+gx", "-gy"},
        {"aft", "down", "-ay", "+az", "-gz", "-gy", "-gx"},
        {"starboard", "forward", "+az", "-ax", "-gx", "+gz", "+gy"},
        {"starboard", "aft", "+az", "+ax", "+gx", "+gz", "-gy"},
        {"starboard", "down", "+az", "+ay", "-gy", "+gz", "-gx"},
        {"port", "forward", "-az", "-ax", "-gx", "-gz", "-gy"},
        {"port", "aft", "-az", "+ax", "+gx", "-gz", "+gy"},
        {"port", "down", "-az", "-ay", "+gy", "-gz", "-gx"},
        {"down", "forward", "-ay", "-ax", "-gx", "-gy", "+gz"},
        {"down", "aft", "+ay", "+ax", "+gx", "+gy", "+gz"},
        {"down", "starboard", "-ax", "+ay", "+gy", "-gx", "+gz"},
        {"down", "port", "+ax", "-ay", "-gy", "+gx", "+gz"},
        {"up", "forward", "+ay", "-ax", "-gx", "+gy", "-gz"},
        {"up", "aft", "-ay", "+ax", "+gx", "-gy", "-gz"},
        {"up", "starboard", "+ax", "+ay", "-gy", "-gx", "-gz"},
        {"up", "port", "-ax", "-ay", "+gy", "+gx", "-gz"},
    };
    // Gravity in board counts, every axis with its own size and sign; the
    // board's Y and Z read the other way round.
    const int counts[3] = {2000, -5000, 12000};
    // Expected published accelerations: x as sent, y and z negated. Counts[1] = -5000 gives
    // +0.3052 g. Three distinct sizes make a swapped or misnegated axis fail.
    const double a[3] = {counts[0] * k, -counts[1] * k, -counts[2] * k};
    // Gyro counts after a zero-rate start: the window mean is raw / 1200.
    const int gyro[3] = {300, -700, 1100};
    double g[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Worked example: gyro 300 gives (300 - 0.25) / 262.144.
        g[axis] = (gyro[axis] - gyro[axis] / 1200.0) / cGyroScale;
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.backPlate) + "/" + row.cableExit);
        // Each row starts with an empty record and a fresh module, so Last only sees that row's
        // output.
        rig.bus.Clear();
        auto heel = MotionSensor(row.backPlate, row.cableExit);
        // The zero-gyro first item fills the windows, so the second item's gyro window mean is raw
        // / 1200. The acceleration mean stays equal to the counts.
        Accelerometer(counts[0], counts[1], counts[2], {{0x760, 0}, {0x761, 0}, {0x762, 0}});
        Accelerometer(counts[0], counts[1], counts[2], {{0x760, gyro[0]}, {0x761, gyro[1]}, {0x762, gyro[2]}});

        EXPECT_NEAR(Last(0x744), TiltPick(row.heel, a), 1e-9);
        EXPECT_NEAR(Last(0x745), TiltPick(row.trim, a), 1e-9);
        // With no offsets configured, 0x710 and 0x722 equal the raw heel 0x744 and trim 0x745.
        EXPECT_NEAR(Last(0x710), TiltPick(row.heel, a), 1e-9);
        EXPECT_NEAR(Last(0x722), TiltPick(row.trim, a), 1e-9);
        EXPECT_NEAR(Last(0x766), Pick(row.roll, g), 1e-9);
        EXPECT_NEAR(Last(0x767), Pick(row.pitch, g), 1e-9);
        EXPECT_NEAR(Last(0x768), Pick(row.yaw, g), 1e-9);
        // The yaw rate is published twice, as 0x768 and 0x520.
        EXPECT_NEAR(Last(0x520), Pick(row.yaw, g), 1e-9);
        // 0x750–0x752 and 0x763–0x765 are board-frame values, so they match a and g whatever the
        // mounting.
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(Last(0x750 + axis), a[axis], 1e-12);
            EXPECT_NEAR(Last(0x763 + axis), g[axis], 1e-12);
        }
    }
}

TEST_F(HeelAngleTest, PublishesUnderTheBoardInTheOrderOfTheFields)
{
    auto heel = MotionSensor("up", "starboard");
    Accelerometer(0, 0, -16384);
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SenderAddress(), cBoard);
    EXPECT_EQ(items[0].m_linkId, eLinkGeneral);
    std::vector<unsigned> fields;
    for (const auto& element : items[0].m_elements) {
        fields.push_back(element->m_fieldId);
        EXPECT_TRUE(element->m_ages);
    }
    // Board accelerations and total 0x753 come first, then heel and trim (raw, then with offset),
    // then board rates, then the mounted roll, pitch and yaw rates, with yaw repeated last.
    const std::vector<unsigned> expected{0x750, 0x751, 0x752, 0x753, 0x744, 0x745, 0x710,
                                         0x722, 0x763, 0x764, 0x765, 0x766, 0x767, 0x768, 0x520};
    EXPECT_EQ(fields, expected);
}

TEST_F(HeelAngleTest, FirstReadingFillsTheWindow)
{
    auto heel = MotionSensor("up", "starboard");
    // The first reading fills the whole window, so the mean is the reading itself rather than a
    // tenth of it.
    Accelerometer(1000, -3000, -16000);
    EXPECT_DOUBLE_EQ(Last(0x750), 1000 * k);
    EXPECT_DOUBLE_EQ(Last(0x751), 3000 * k);
    EXPECT_DOUBLE_EQ(Last(0x752), 16000 * k);
}

TEST_F(HeelAngleTest, ItemWithoutAllThreeAccelerationsOnlyFillsTheWindows)
{
    auto heel = MotionSensor("up", "starboard");
    Accelerometer(0, 0, -16384);
    ASSERT_EQ(Count(0x710), 1u);
    // This item has no 0x742, so no attitude is published. Its 0x740, 0x741 and 0x760 still enter
    // the windows.
    Board({{0x740, 1600}, {0x741, 1600}, {0x760, 50}});
    EXPECT_EQ(Count(0x710), 1u) << "no attitude from 0x740 and 0x741 alone";
    Accelerometer(1600, 1600, -16384);
    ASSERT_EQ(Count(0x710), 2u);
    // Window of ten: eight zeros and two of 1600.
    EXPECT_DOUBLE_EQ(Last(0x750), 320 * k);
    EXPECT_DOUBLE_EQ(Last(0x751), -320 * k);
    EXPECT_DOUBLE_EQ(Last(0x752), 16384 * k);
}

TEST_F(HeelAngleTest, AccelerometerMeanOfShortsDoesNotOverflow)
{
    auto heel = MotionSensor("up", "starboard");
    // Ten entries of 30000 sum to 300000, far beyond a short, so the mean must accumulate in a
    // wider type.
    Accelerometer(30000, 30000, 30000);
    Accelerometer(30000, 30000, 30000);
    EXPECT_DOUBLE_EQ(Last(0x750), 30000 * k);
}

TEST_F(HeelAngleTest, RawFieldsAreTheirLow16BitsSigned)
{
    auto heel = MotionSensor("up", "starboard");
    // 0xF000 sent unsigned and -4096 sent sign-extended are the same count.
    Accelerometer(0xF000, -4096, 0x10000 - 16384);
    EXPECT_DOUBLE_EQ(Last(0x750), -4096 * k);
    EXPECT_DOUBLE_EQ(Last(0x751), 4096 * k);
    EXPECT_DOUBLE_EQ(Last(0x752), 16384 * k);
}

TEST_F(HeelAngleTest, OffsetIsAddedAndTheSumNormalisedOnce)
{
    // A heel of about 15 with an offset of 170 is published as about -175.
    rig.config.Set(Section::cHeel, Key::cHeelOffset, "170");
    rig.config.Set(Section::cHeel, Key::cTrimOffset, "-400");
    auto heel = MotionSensor("up", "starboard");
    // Worked example: atan(4240 / 15826) ≈ 15.0. 15 + 170 = 185 is above 180, so one subtraction
    // of 360 gives -175. Trim: 0 - 400 = -400, plus 360 gives -40.
    Accelerometer(4240, 0, -15826);
    const double raw = Last(0x744);
    ASSERT_NEAR(raw, 15.0, 0.01);
    EXPECT_NEAR(Last(0x710), raw + 170.0 - 360.0, 1e-9);
    EXPECT_NEAR(Last(0x722), Last(0x745) - 40.0, 1e-9) << "-400 reaches (-180, 180] in one step";
}

TEST_F(HeelAngleTest, NonFiniteOffsetsReadAsZero)
{
    // Each non-finite offset text must leave heel and trim equal to their raw values and finite.
    for (const char* text : {"nan", "inf", "-inf"}) {
        rig.bus.Clear();
        rig.config.Set(Section::cHeel, Key::cHeelOffset, text);
        rig.config.Set(Section::cHeel, Key::cTrimOffset, text);
        auto heel = MotionSensor("up", "starboard");
        Accelerometer(4240, 1000, -15826);
        EXPECT_DOUBLE_EQ(Last(0x710), Last(0x744)) << text;
        EXPECT_DOUBLE_EQ(Last(0x722), Last(0x745)) << text;
        EXPECT_TRUE(std::isfinite(Last(0x710))) << text;
    }
}

TEST_F(HeelAngleTest, InvalidMountingGivesNaNAnglesAndZeroRates)
{
    const std::pair<const char*, const char*> mountings[] = {
        {"forward", "up"}, {"forward", "aft"}, {"down", "up"}, {"", "port"}, {"sideways", "port"}, {"up ", "port"}};
    for (const auto& mounting : mountings) {
        SCOPED_TRACE(std::string(mounting.first) + "/" + mounting.second);
        rig.bus.Clear();
        auto heel = MotionSensor(mounting.first, mounting.second);
        Accelerometer(0, 0, -16384, {{0x760, 0}});
        // The second item's nonzero gyro proves rates are forced to 0 rather than merely being
        // zero. Total gravity 0x753 is 1.0 because z is -16384.
        Accelerometer(0, 0, -16384, {{0x760, 500}});
        EXPECT_TRUE(std::isnan(Last(0x744)));
        EXPECT_TRUE(std::isnan(Last(0x745)));
        EXPECT_TRUE(std::isnan(Last(0x710)));
        EXPECT_TRUE(std::isnan(Last(0x722)));
        EXPECT_EQ(Last(0x766), 0.0);
        EXPECT_EQ(Last(0x767), 0.0);
        EXPECT_EQ(Last(0x768), 0.0);
        EXPECT_EQ(Last(0x520), 0.0);
        EXPECT_DOUBLE_EQ(Last(0x753), 1.0) << "total gravity is still published";
        EXPECT_NE(Last(0x763), 0.0) << "board rates are still published";
    }
}

TEST_F(HeelAngleTest, OrientationWords)
{
    const struct {
        const char* text;
        int code;
    } cases[] = {{"forward", 1}, {"AFT", 2}, {"Starboard", 3}, {"Port", 4}, {"down", 5}, {"UP", 6},
                 {"up ", 0},     {" up", 0}, {"stbd", 0},      {"", 0}};
    for (const auto& c : cases) {
        CaptureStdout();
        EXPECT_EQ(HeelAngleImplementation::StringToOrientation(c.text), c.code) << '"' << c.text << '"';
        const std::string log = GetCapturedStdout();
        if (c.code == 0) {
            EXPECT_NE(log.find(*c.text ? "Error: Unknown mounting orientation " : "Error: Mounting Orientation Not Set"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(HeelAngleTest, TiltPairLeavesAnAngleWithoutDenominatorUnchanged)
{
    const struct {
        double x, y, z;
        // first is atan(y / sqrt(z² + x²)) and second is atan(x / sqrt(y² + z²)). When a
        // denominator is zero the output keeps its prior value, so the 99 and 98 sentinels show it
        // was not written.
        double first, second;  // from 99 / 98 before the call
    } cases[] = {
        {1.0, 0.0, 1.0, 0.0, 45.0},
        {0.0, 1.0, 1.0, 45.0, 0.0},
        {1.0, 0.0, 0.0, 0.0, 98.0},   // second: y and z are 0
        {0.0, 1.0, 0.0, 99.0, 0.0},   // first: z and x are 0
        {0.0, 0.0, 0.0, 99.0, 98.0},
    };
    for (const auto& c : cases) {
        double first = 99.0, second = 98.0;
        HeelAngleImplementation::ConvertAccelerometerToAngle(c.x, c.y, c.z, first, second);
        EXPECT_NEAR(first, c.first, 1e-12) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(second, c.second, 1e-12) << c.x << " " << c.y << " " << c.z;
    }
}

TEST_F(HeelAngleTest, TemperatureIsPublishedFromThePilot)
{
    auto heel = MotionSensor("up", "starboard");
    const struct {
        int count;
        double celsius;
    } cases[] = {{512, 24.0}, {-512, 22.0}, {0xFE00, 22.0}, {0, 23.0}};
    for (const auto& c : cases) {
        rig.bus.Clear();
        Board({{0x746, c.count}});
        const std::vector<DataItem> items = rig.bus.Items();
        // A temperature-only item publishes temperature under the pilot address on the pilot link,
        // and no attitude.
        ASSERT_EQ(items.size(), 1u) << "temperature alone, no attitude";
        EXPECT_EQ(items[0].SenderAddress(), cPilotSenderAddress);
        EXPECT_EQ(items[0].m_linkId, eLinkPilot);
        EXPECT_DOUBLE_EQ(Last(0x754), c.celsius) << c.count;
    }
    double stored = cNaN;
    // The last case (0 counts, 23 °C) is stored and retrievable within a 5000 ms age limit.
    EXPECT_TRUE(rig.store.RetrieveFloatData(F(0x754), cPilotSenderAddress, stored, 5000));
    EXPECT_DOUBLE_EQ(stored, 23.0);
}

// Heel 5 / trim 6 under `address`, and decoys elsewhere that a wrong read would find.
void StoreHeel(SensorRig& rig, unsigned short address, double heel, double trim, int ageMs = 0)
{
    // Heel goes to field 0x710 and trim to 0x722 under one address, both aged ageMs.
    rig.StoreAngle(address, 0x710, heel, ageMs);
    rig.StoreAngle(address, 0x722, trim, ageMs);
}

TEST_F(HeelAngleTest, HeelSourceAddresses)
{
    // 0x1F00 and 0x0C00 hold decoy values (91, 92) that only a wrong address would return.
    StoreHeel(rig, 0x1F00, 91.0, 91.0);  // the pilot's own republished heel
    StoreHeel(rig, 0x0C00, 92.0, 92.0);
    StoreHeel(rig, 0x0C02, 1.0, -1.5);
    StoreHeel(rig, 0x0E00, 2.0, -2.5);
    StoreHeel(rig, 0x1E00, 3.0, -3.5);
    const struct {
        const char* type;
        const char* source;
        const char* instance;
        double heel;  // NaN: no value
        double trim;
    } cases[] = {
        {"true", "NMEA0183", "2", 3.0, -3.5},  // the motion sensor; "Source" is not read
        {"false", "nmea0183", "2", 1.0, -1.5},
        {"false", "nmea0183", "0x102", 1.0, -1.5},  // low 8 bits
        {"false", "Main Interface", "7", 2.0, -2.5},
        {"false", "pilot interface", "7", 3.0, -3.5},
        {"false", "Autopilot", "0", cNaN, cNaN},
        {"false", "fastnet", "0", cNaN, cNaN},
        {"false", "nothing known", "0", cNaN, cNaN},
    };
    for (const auto& c : cases) {
        rig.config.Set(Section::cHeel, Key::cType, c.type);
        rig.config.Set(Section::cHeel, Key::cSource, c.source);
        rig.config.Set(Section::cHeel, Key::cInstance, c.instance);
        auto module = Build();
        Angle heel, trim;
        const bool found = module->GetHeelTrim(heel, trim);
        EXPECT_EQ(found, !std::isnan(c.heel)) << c.source;
        if (found) {
            EXPECT_DOUBLE_EQ(heel.Degrees(), c.heel) << c.source;
            EXPECT_DOUBLE_EQ(trim.Degrees(), c.trim) << c.source;
        } else {
            EXPECT_TRUE(std::isnan(heel.Degrees())) << c.source;
            EXPECT_TRUE(std::isnan(trim.Degrees())) << c.source;
        }
    }
}

TEST_F(HeelAngleTest, NoSourceReadsNothingEvenAfterAnInstanceOfZero)
{
    // An NMEA 0183 source with instance 0, then a "Source" nobody knows: the
    // module must not read with sender 0 (any sender), which would find the
    // pilot's own heel and feed it back forever.
    rig.config.Set(Section::cHeel, Key::cSource, "nmea0183");
    rig.config.Set(Section::cHeel, Key::cInstance, "0");
    auto module = Build();
    rig.config.Set(Section::cHeel, Key::cSource, "unknown");
    // Notice 16 is one the module reloads on (see ReloadsOnItsOwnAreaOrAll), so the unknown source
    // takes effect.
    rig.bus.DeliverConfigNotice(16);

    StoreHeel(rig, 0x1F00, 4.0, 4.5);
    for (unsigned field : {0x766u, 0x767u, 0x768u}) {
        rig.StoreFloat(0x1F00, field, 50.0);
    }
    Angle heel(7.0), trim(8.0);
    // Without a source, the outputs are overwritten with NaN even though they held 7 and 8.
    EXPECT_FALSE(module->GetHeelTrim(heel, trim));
    EXPECT_TRUE(std::isnan(heel.Degrees()));
    EXPECT_TRUE(std::isnan(trim.Degrees()));

    double roll = 1.0, pitch = 1.0, yaw = 1.0;
    EXPECT_FALSE(module->GetRollPitchYawRate(roll, pitch, yaw)) << "no read of 0x1F00";
    EXPECT_TRUE(std::isnan(roll) && std::isnan(pitch) && std::isnan(yaw));

    // Straight to the pilot interface board.
    rig.StoreFloat(cBoard, 0x766, 1.5);
    rig.StoreFloat(cBoard, 0x767, -2.5);
    rig.StoreFloat(cBoard, 0x768, 3.5);
    EXPECT_TRUE(module->GetRollPitchYawRate(roll, pitch, yaw));
    EXPECT_DOUBLE_EQ(roll, 1.5);
    EXPECT_DOUBLE_EQ(pitch, -2.5);
    EXPECT_DOUBLE_EQ(yaw, 3.5);
}

TEST_F(HeelAngleTest, StaleHeelIsMissing)
{
    rig.config.Set(Section::cHeel, Key::cSource, "nmea0183");
    rig.config.Set(Section::cHeel, Key::cInstance, "2");
    auto module = Build();
    // 5000 ms is the oldest accepted age; 5001 ms is stale.
    StoreHeel(rig, 0x0C02, 1.0, 2.0, 5000);
    Angle heel, trim;
    EXPECT_TRUE(module->GetHeelTrim(heel, trim)) << "5000 ms old still counts";
    StoreHeel(rig, 0x0C02, 1.0, 2.0, 5001);
    EXPECT_FALSE(module->GetHeelTrim(heel, trim));
    StoreHeel(rig, 0x0C02, 1.0, 2.0);
    // Heel and trim are aged separately. A stale trim fails the call, but heel is still written as
    // 1.0.
    rig.StoreAngle(0x0C02, 0x722, 2.0, 6000);
    EXPECT_FALSE(module->GetHeelTrim(heel, trim)) << "trim alone stale";
    EXPECT_DOUBLE_EQ(heel.Degrees(), 1.0);
}

TEST_F(HeelAngleTest, RatesFallBackToTheBoardThenNaN)
{
    rig.config.Set(Section::cHeel, Key::cSource, "nmea0183");
    rig.config.Set(Section::cHeel, Key::cInstance, "2");
    auto module = Build();
    // Each rate falls back on its own: roll from the source, pitch from the board, and yaw from
    // neither, so yaw is NaN. The call still returns true.
    rig.StoreFloat(0x0C02, 0x766, 1.0);  // roll from the source
    rig.StoreFloat(cBoard, 0x766, 10.0);
    rig.StoreFloat(cBoard, 0x767, 20.0);  // pitch only from the board
    double roll = cNaN, pitch = cNaN, yaw = 0.0;
    EXPECT_TRUE(module->GetRollPitchYawRate(roll, pitch, yaw)) << "yaw does not count";
    EXPECT_DOUBLE_EQ(roll, 1.0);
    EXPECT_DOUBLE_EQ(pitch, 20.0);
    EXPECT_TRUE(std::isnan(yaw));
}

TEST_F(HeelAngleTest, Nmea2000SourceFollowsTheDeviceAddressAtEachRead)
{
    FakeN2KDevices devices;
    rig.config.Set(Section::cHeel, Key::cSource, "NMEA2000");
    rig.config.Set(Section::cHeel, Key::cUniqueId, "777");
    // 0x0D09 holds a decoy, so a read built from Instance 9 would be caught.
    rig.config.Set(Section::cHeel, Key::cInstance, "9");  // not what a bus address comes from
    auto module = Build();
    StoreHeel(rig, 0x0D23, 1.0, 1.5);
    StoreHeel(rig, 0x0D24, 2.0, 2.5);
    StoreHeel(rig, 0x0D00, 90.0, 90.0);
    StoreHeel(rig, 0x0D09, 90.0, 90.0);
    rig.StoreFloat(0x0D23, 0x766, 11.0);
    rig.StoreFloat(0x0D23, 0x767, 12.0);
    rig.StoreFloat(cBoard, 0x766, 21.0);
    rig.StoreFloat(cBoard, 0x767, 22.0);

    Angle heel, trim;
    double roll, pitch, yaw;
    // While the unique id has no bus address, heel and trim fail and rates fall back to the board
    // (roll 21).
    EXPECT_FALSE(module->GetHeelTrim(heel, trim)) << "device not on the bus";
    EXPECT_TRUE(module->GetRollPitchYawRate(roll, pitch, yaw));
    EXPECT_DOUBLE_EQ(roll, 21.0);

    // The address is looked up at each read, without a reload: 0x23 reads 0x0D23, and a move to
    // 0x24 reads 0x0D24. Removing the device makes the read fail.
    devices.Place(777, 0x23);
    ASSERT_TRUE(module->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), 1.0);
    EXPECT_TRUE(module->GetRollPitchYawRate(roll, pitch, yaw));
    EXPECT_DOUBLE_EQ(roll, 11.0);

    devices.Place(777, 0x24);
    ASSERT_TRUE(module->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), 2.0);

    devices.Remove(777);
    EXPECT_FALSE(module->GetHeelTrim(heel, trim));
    EXPECT_TRUE(std::isnan(heel.Degrees()));
}

TEST_F(HeelAngleTest, ReloadsOnItsOwnAreaOrAll)
{
    StoreHeel(rig, 0x0C02, 1.0, 1.5);
    StoreHeel(rig, 0x0E00, 2.0, 2.5);
    rig.config.Set(Section::cHeel, Key::cSource, "nmea0183");
    rig.config.Set(Section::cHeel, Key::cInstance, "2");
    auto module = Build();
    Angle heel, trim;
    rig.config.Set(Section::cHeel, Key::cSource, "main interface");
    // Notice 13 does not reload: heel still comes from nmea0183 instance 2 (1.0). Notices 16 and
    // 31 do reload.
    rig.bus.DeliverConfigNotice(13);
    ASSERT_TRUE(module->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), 1.0);
    rig.bus.DeliverConfigNotice(16);
    ASSERT_TRUE(module->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), 2.0);
    rig.config.Set(Section::cHeel, Key::cSource, "nmea0183");
    rig.bus.DeliverConfigNotice(31);
    ASSERT_TRUE(module->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), 1.0);
}

TEST_F(HeelAngleTest, ReaderNeverPairsOneSourcesSenderWithTheOthersInstance)
{
    // NMEA 0183 instance 1 and the main interface board (instance 0); the
    // mixed pairs hold values that only a torn read would find.
    StoreHeel(rig, 0x0C01, 1.0, 1.0);
    StoreHeel(rig, 0x0E00, 2.0, 2.0);
    // 0x0C00 and 0x0E01 are the mixed pairs, each holding 99.
    StoreHeel(rig, 0x0C00, 99.0, 99.0);
    StoreHeel(rig, 0x0E01, 99.0, 99.0);
    rig.config.Set(Section::cHeel, Key::cInstance, "1");
    rig.config.Set(Section::cHeel, Key::cSource, "nmea0183");
    auto module = Build();

    std::atomic<bool> done{false};
    std::thread busThread([&] {
        for (int i = 0; i < 300; ++i) {
            // Alternates the source 300 times, reloading each time, while the main thread reads.
            rig.config.Set(Section::cHeel, Key::cSource, i % 2 ? "nmea0183" : "main interface");
            module->LoadConfig();
        }
        done = true;
    });
    int reads = 0;
    int torn = 0;
    // Reads continue until the writer finishes and at least 100 reads are done. Every read must
    // find heel 1 or 2, never 99 or nothing.
    while (!done || reads < 100) {
        Angle heel, trim;
        const bool found = module->GetHeelTrim(heel, trim);
        if (!found || (heel.Degrees() != 1.0 && heel.Degrees() != 2.0)) {
            ++torn;
        }
        ++reads;
    }
    busThread.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}
}  // namespace
