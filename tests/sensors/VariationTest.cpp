// ctest-labels: concurrency
#include "sensors/Variation.h"

#include "core/ConfigNames.h"
#include "core/UtcTime.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/MagModelFiles.h"
#include "support/RecordingBus.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <chrono>
#include <thread>

namespace {
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// NaN and infinity serve as positions that cannot be evaluated.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();
// Line logged when no model can be loaded.
const char* const cNoModel = "Error: No Magnetic Model Found";
// Prefix of the line logged when the calculation catches an exception.
const char* const cCaught = "Error: MagneticVariation: Caught exception: ";

// Reference declinations from an independent evaluation of the same model
// coefficients (the cross-check's package), 50.80 N 1.30 W.
constexpr double cSolentLatitude = 50.80;
constexpr double cSolentLongitude = -1.30;
constexpr double cSolent2025Dec01 = 0.7321737;     // wmm2025 at 2025-12-01T00:00Z
constexpr double cSolent2022Jul02Noon = 0.1938127;  // wmm2020 at 2022-07-02T12:00Z (2022.5)
// The same place evaluated at 2026.0, as year + month/12 would for December.
constexpr double cSolent2026Jan01 = 0.746701;

// Counts non-overlapping occurrences: the search resumes after each match, so "aaaa" holds "aa"
// twice.
int Count(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

class VariationTest : public ::testing::Test {
protected:
    // The fake clock starts at 2022-07-02 12:00 UTC: 181 days plus 1.5 of 365, exactly 2022.5.
    VariationTest() : clock(Utc(2022, 7, 2, 12, 0, 0)), installed(clock)
    {
        // Removing saved configuration under the test home keeps settings from earlier runs out.
        std::filesystem::remove_all(TestHome() + "/autopilot/config");
        // The library's own default location, used with an empty directory:
        // an empty folder, so no model installed on the machine can answer.
        const std::string noModels = TestHome() + "/no-models";
        std::filesystem::create_directories(noModels);
        setenv("GEOGRAPHICLIB_MAGNETIC_PATH", noModels.c_str(), 1);
        // m_variation is static and shared by every test, so it is reset on entry and on exit.
        Variation::m_variation = 0.0;
    }
    ~VariationTest() override
    {
        Variation::m_variation = 0.0;
        unsetenv("GEOGRAPHICLIB_MAGNETIC_PATH");
    }

    double Calculate(Variation& variation, double latitude = cSolentLatitude, double longitude = cSolentLongitude)
    {
        // Preset to NaN so an unwritten result cannot pass.
        double result = cNaN;
        variation.CalculateVariation(latitude, longitude, result);
        EXPECT_EQ(result, Variation::m_variation.load()) << "the result is always the stored value";
        return result;
    }

    FakeClock clock;
    ScopedFakeClock installed;
    FakeConfigManager config;
    RecordingBus bus;
};

TEST_F(VariationTest, ConversionsUseTheStoredVariation)
{
    const struct {
        double variation;
        double bearing;
        double magnetic;  // ConvertTrueToMagnetic(bearing)
        double fromMagnetic;  // ConvertMagneticToTrue(bearing)
    } cases[] = {
        {-3.0, 358.0, 1.0, 355.0},
        {-3.0, 1.0, 4.0, 358.0},
        {5.0, 2.0, 357.0, 7.0},
        {0.0, 90.0, 90.0, 90.0},
    };
    // True to magnetic subtracts the variation, magnetic to true adds it, both wrapped into 0 to
    // 360: 358 − (−3) = 361 gives 1, and 2 − 5 = −3 gives 357.
    for (const auto& c : cases) {
        Variation::m_variation = c.variation;
        EXPECT_DOUBLE_EQ(Variation::ConvertTrueToMagnetic(Angle(c.bearing)).Degrees(), c.magnetic)
            << c.variation << " " << c.bearing;
        EXPECT_DOUBLE_EQ(Variation::ConvertMagneticToTrue(Angle(c.bearing)).Degrees(), c.fromMagnetic)
            << c.variation << " " << c.bearing;
    }
}

TEST_F(VariationTest, AbsentSettingEvaluatesTheDefaultModel)
{
    // Without a model setting the default is built; the expected value is wmm2020 at 2022.5.
    InstallMagModels();
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.LoadModel());
    EXPECT_NEAR(Calculate(variation), cSolent2022Jul02Noon, 1e-5);
}

TEST_F(VariationTest, NamedModelIsEvaluatedAtTheElapsedFractionOfTheYear)
{
    // 1 December: year + month/12 would evaluate 1 January of the next year.
    InstallMagModels();
    config.Set(Section::cSettings, Key::cMagneticModel, "wmm2025");
    clock.SetSystem(Utc(2025, 12, 1, 0, 0, 0));
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.LoadModel());
    // 1 December 2025 is 334 of 365 days elapsed, about 2025.915.
    const double result = Calculate(variation);
    EXPECT_NEAR(result, cSolent2025Dec01, 1e-5);
    EXPECT_GT(std::fabs(result - cSolent2026Jan01), 0.01);
}

TEST_F(VariationTest, DecimalYearIsTheElapsedFractionOfTheUtYear)
{
    // 1 January to 2 July is 31 + 29 + 31 + 30 + 31 + 30 + 1 = 183 days in 2024; in 2025 it is
    // 182, plus half a day at noon.
    const struct {
        Clock::SystemTime time;
        double year;
    } cases[] = {
        {Utc(2024, 1, 1, 0, 0, 0), 2024.0},
        {Utc(2024, 7, 2, 0, 0, 0), 2024.0 + 183.0 / 366.0},  // leap year
        {Utc(2025, 7, 2, 12, 0, 0), 2025.0 + 182.5 / 365.0},
        {Utc(2025, 12, 1, 0, 0, 0), 2025.0 + 334.0 / 365.0},
        {Utc(2025, 12, 31, 23, 59, 59), 2025.0 + (365.0 * 86400.0 - 1.0) / (365.0 * 86400.0)},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Variation::DecimalYear(c.time), c.year, 1e-9) << c.year;
    }
}

TEST_F(VariationTest, AbsentModelGivesZeroAndOneErrorLinePerEpisode)
{
    CaptureStdout();
    Variation variation(&config, &bus);
    // Three failed loads in a row log a single no-model line.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(variation.LoadModel());
    }
    for (int call = 0; call < 3; ++call) {
        // With nothing loaded the stored value stays 0.
        EXPECT_EQ(Calculate(variation), 0.0);
    }
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(Count(log, cNoModel), 1) << log;
    EXPECT_EQ(Count(log, "Error:"), 1) << "the calculation itself logs nothing: " << log;
}

TEST_F(VariationTest, LaterFailureKeepsTheLastGoodValueUntilTheModelIsThere)
{
    InstallMagModels();
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.LoadModel());
    const double good = Calculate(variation);
    ASSERT_NEAR(good, cSolent2022Jul02Noon, 1e-5);

    // A model that is not there: the name changes, the directory stays.
    config.Set(Section::cSettings, Key::cMagneticModel, "wmm2030");
    CaptureStdout();
    // Notice 31 makes the next load use the new name.
    bus.DeliverConfigNotice(31);
    EXPECT_FALSE(variation.LoadModel());
    EXPECT_FALSE(variation.LoadModel());
    // Failed loads keep the last good value.
    EXPECT_EQ(Calculate(variation), good);
    EXPECT_EQ(Calculate(variation), good);
    EXPECT_EQ(Count(GetCapturedStdout(), "Error:"), 1);

    // The files appear: the next attempt builds the model without a reload.
    InstallMagModel("wmm2025", "wmm2030");
    CaptureStdout();
    // No notice is delivered: the load alone finds the new files.
    ASSERT_TRUE(variation.LoadModel());
    const double rebuilt = Calculate(variation);
    EXPECT_EQ(Count(GetCapturedStdout(), "Error:"), 0);
    EXPECT_TRUE(std::isfinite(rebuilt));
    EXPECT_NE(rebuilt, good) << "evaluated with the other model's coefficients";

    // Gone again under another name: a new episode, a new line.
    config.Set(Section::cSettings, Key::cMagneticModel, "wmm2040");
    bus.DeliverConfigNotice(31);
    CaptureStdout();
    // The success in between ended the episode, so this failure logs again.
    EXPECT_FALSE(variation.LoadModel());
    EXPECT_EQ(Count(GetCapturedStdout(), cNoModel), 1);
}

TEST_F(VariationTest, CalculationNeverReadsTheModelFiles)
{
    InstallMagModels();
    Variation variation(&config, &bus);
    EXPECT_EQ(Calculate(variation), 0.0) << "no model loaded yet, though its files are there";
    ASSERT_TRUE(variation.LoadModel());
    EXPECT_NEAR(Calculate(variation), cSolent2022Jul02Noon, 1e-5);
}

TEST_F(VariationTest, LoaderThreadLoadsTheModelAndRetriesWhileItIsMissing)
{
    Variation variation(&config, &bus);
    CaptureStdout();
    // Missing at first; then the loader goes on trying by itself.
    EXPECT_FALSE(variation.LoadModel());
    ASSERT_TRUE(variation.StartThread());
    const auto waitForValue = [&] {
        // Polls up to 500 × 10 ms, about five seconds.
        for (int i = 0; i < 500; ++i) {
            if (Calculate(variation) != 0.0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    InstallMagModels();
    EXPECT_TRUE(waitForValue()) << "the loader did not retry";
    variation.StopThread();
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(Count(log, cNoModel), 1) << "one line for the whole episode: " << log;
    EXPECT_NEAR(Calculate(variation), cSolent2022Jul02Noon, 1e-5);
}

TEST_F(VariationTest, ModelIsBuiltOncePerNameAndDirectory)
{
    InstallMagModels();
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.LoadModel());
    const double first = Calculate(variation);

    // With the files gone the kept model still answers: they are not read again.
    std::filesystem::remove_all(MagModelDirectory());
    CaptureStdout();
    // Same name and directory: the load succeeds from the kept model without reading files.
    EXPECT_TRUE(variation.LoadModel());
    EXPECT_EQ(Calculate(variation), first);
    EXPECT_EQ(Count(GetCapturedStdout(), "Error:"), 0);

    // A change of name needs a new build, which now fails.
    config.Set(Section::cSettings, Key::cMagneticModel, "wmm2025");
    CaptureStdout();
    // Notice 31 after the name change forces a new build.
    bus.DeliverConfigNotice(31);
    EXPECT_FALSE(variation.LoadModel());
    EXPECT_EQ(Calculate(variation), first);
    EXPECT_EQ(Count(GetCapturedStdout(), cNoModel), 1);
}

TEST_F(VariationTest, OnlyTheAllAreasNoticeReloads)
{
    InstallMagModels();
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.LoadModel());
    const double with2020 = Calculate(variation);
    config.Set(Section::cSettings, Key::cMagneticModel, "wmm2025");
    // Notice 18 is ignored: the next load keeps the 2020 model.
    bus.DeliverConfigNotice(18);
    variation.LoadModel();
    EXPECT_EQ(Calculate(variation), with2020);
    bus.DeliverConfigNotice(31);
    variation.LoadModel();
    EXPECT_NE(Calculate(variation), with2020);
}

TEST_F(VariationTest, PositionOutOfRangeKeepsTheLastValue)
{
    InstallMagModels();
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.LoadModel());
    const double good = Calculate(variation);
    // NaN, infinite, latitudes past ±90 and longitudes past ±180.
    const struct {
        double latitude;
        double longitude;
    } positions[] = {{cNaN, 0.0}, {0.0, cNaN}, {91.0, 0.0}, {-90.5, 10.0}, {10.0, 180.5}, {cInf, 0.0}, {0.0, -cInf}};
    for (const auto& p : positions) {
        CaptureStdout();
        // Each bad position keeps the good value and logs one caught-exception line.
        EXPECT_EQ(Calculate(variation, p.latitude, p.longitude), good) << p.latitude << " " << p.longitude;
        EXPECT_EQ(Count(GetCapturedStdout(), cCaught), 1) << p.latitude << " " << p.longitude;
    }
    // The edges themselves are positions.
    EXPECT_TRUE(std::isfinite(Calculate(variation, -90.0, 180.0)));
    EXPECT_TRUE(std::isfinite(Calculate(variation, 90.0, -180.0)));
}

TEST_F(VariationTest, UnsafeNamesNeverReachTheFileSystem)
{
    namespace fs = std::filesystem;
    const std::string directory = MagModelDirectory();
    const std::string longName(65, 'm');
    // A valid model wherever each unsafe name would lead, so that using the
    // name would succeed.
    InstallMagModel("wmm2025", "x", directory + "/..");
    InstallMagModel("wmm2025", "b", directory + "/a");
    InstallMagModel("wmm2025", longName, directory);
    InstallMagModel("wmm2025", "wmm2025 ", directory);

    // Dot segments, a separator, 65 characters and a trailing space are each rejected before any
    // lookup.
    for (const std::string& name : {std::string("../x"), std::string("a/b"), longName, std::string("wmm2025 ")}) {
        // Reset so that a result of 0 shows nothing was computed.
        Variation::m_variation = 0.0;
        config.Set(Section::cSettings, Key::cMagneticModel, name);
        CaptureStdout();
        // A fresh Variation per name.
        Variation variation(&config, &bus);
        EXPECT_FALSE(variation.LoadModel()) << name;
        const double result = Calculate(variation);
        const std::string log = GetCapturedStdout();
        EXPECT_EQ(result, 0.0) << name;
        EXPECT_EQ(Count(log, cNoModel), 1) << name;
    }

    // 64 characters is still a name.
    const std::string longest(64, 'm');
    InstallMagModel("wmm2025", longest, directory);
    config.Set(Section::cSettings, Key::cMagneticModel, longest);
    Variation variation(&config, &bus);
    EXPECT_TRUE(Variation::IsSafeModelName(longest));
    EXPECT_TRUE(variation.LoadModel());
    EXPECT_NE(Calculate(variation), 0.0);
}

TEST_F(VariationTest, SafeNameRule)
{
    // Accepted names contain only letters, digits, '_' and '-'; each rejected one is empty or
    // holds some other character, bytes outside ASCII included.
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"wmm2020", true}, {"WMM_2025-b", true}, {"", false},       {".", false},       {"..", false},
        {"a.b", false},    {"a b", false},       {"a\\b", false},   {"wmm\n", false},   {"\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Variation::IsSafeModelName(c.name), c.safe) << c.name;
    }
}

TEST_F(VariationTest, UnsetHomeFindsNoModel)
{
    InstallMagModels();
    const std::string home = TestHome();
    // With HOME unset the model directory cannot be found.
    unsetenv("HOME");
    CaptureStdout();
    Variation variation(&config, &bus);
    EXPECT_FALSE(variation.LoadModel());
    const double result = Calculate(variation);
    const std::string log = GetCapturedStdout();
    // HOME is restored before any check runs.
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(Count(log, cNoModel), 1);
    // A missing HOME is a plain no-model failure, not a caught exception.
    EXPECT_EQ(Count(log, cCaught), 0);
    EXPECT_EQ(result, 0.0);
}

TEST_F(VariationTest, ReloadWhileCalculatingOnAnotherThread)
{
    InstallMagModels();
    Variation variation(&config, &bus);
    ASSERT_TRUE(variation.StartThread());
    std::atomic<bool> done{false};
    // Static conversions run concurrently with reloads; every result must be finite.
    std::thread reader([&] {
        // Conversions on another thread read whole values only.
        while (!done) {
            const double magnetic = Variation::ConvertTrueToMagnetic(Angle(10.0)).Degrees();
            EXPECT_TRUE(std::isfinite(magnetic));
        }
    });
    // The bus thread alternates the model name and sends notice 31 each time, racing the loader
    // thread and the calculations below.
    std::thread busThread([&] {
        for (int i = 0; i < 200; ++i) {
            config.Set(Section::cSettings, Key::cMagneticModel, i % 2 ? "wmm2025" : "wmm2020");
            bus.DeliverConfigNotice(31);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Every calculation must be finite whichever model is active.
        const double result = Calculate(variation);
        EXPECT_TRUE(std::isfinite(result));
    }
    // The bus thread is joined before done is set, so the reader runs through all reloads.
    busThread.join();
    done = true;
    reader.join();
}
}  // namespace
