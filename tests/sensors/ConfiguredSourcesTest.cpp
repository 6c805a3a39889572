/*
 * Tests ConfiguredSources and SourceDescriptor. ConfiguredSources reads how many inputs a module
 * has and the per-input configuration sections, builds one source per input through a
 * caller-supplied factory, and tracks which input is active. SourceDescriptor turns an input
 * section's source text and keys into a network, sender, instance and bus address. The fixture's
 * factory refuses inputs on network Other, so tests can see inputs left without a source.
 * RecordedSource counts live objects, so a reload shows whether the previous set was destroyed.
 * Keys are written into FakeConfigManager before Rebuild, which is where they are read.
 */
#include "sensors/ConfiguredSources.h"

#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "support/FakeConfigManager.h"
#include "support/FakeN2KDevices.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Keeps what it was built from; counts the live ones.
struct RecordedSource {
    // liveCount is held by reference, so it must outlive every RecordedSource. Here it is the
    // fixture's live member, which outlives every ConfiguredSources built inside a test body.
    explicit RecordedSource(const SourceDescriptor& from, int& liveCount) : input(from), live(liveCount) { ++live; }
    ~RecordedSource() { --live; }
    SourceDescriptor input;
    int& live;
};

// The words cover three things: the count key Key::cHeadingInputs, sections named headingsource0
// upward, and config area 1, which IsReloadNotice matches.
const SourceSettings cHeadingWords{"heading", Key::cHeadingInputs, "headingsource", 0, static_cast<eConfigId>(1)};

class ConfiguredSourcesTest : public ::testing::Test {
protected:
    // Builds a source for the networks most modules accept, none for Other.
    void Rebuild(ConfiguredSources<RecordedSource>& sources)
    {
        sources.Rebuild(&config, [this](const SourceDescriptor& input) -> std::unique_ptr<RecordedSource> {
            if (input.Network() == SourceNetwork::Other) {
                return nullptr;
            }
            // Each source keeps its descriptor, so BuiltSections and ActiveSection can tell which
            // section it was built from.
            return std::make_unique<RecordedSource>(input, live);
        });
    }
    std::vector<std::string> BuiltSections(ConfiguredSources<RecordedSource>& sources)
    {
        std::vector<std::string> sections;
        // Only inputs that got a source are visited, each with its input number. The check ties
        // that number to the descriptor the source was built from.
        sources.ForEachSource([&](int input, RecordedSource& source) {
            EXPECT_EQ(source.input.input, input);
            sections.push_back(source.input.section);
        });
        return sections;
    }
    std::optional<std::string> ActiveSection(ConfiguredSources<RecordedSource>& sources)
    {
        std::optional<std::string> section;
        // When the active input has no source, section stays std::nullopt, as
        // InputsWithoutARecognisedDeviceGetNoSource expects.
        sources.ReadActive([&](RecordedSource& source) {
            section = source.input.section;
            return true;
        });
        return section;
    }
    void SetSources(int count, const std::string& text)
    {
        for (int i = 0; i < count; ++i) {
            // Writes the same text into headingsource0 up to headingsource(count - 1). Writing
            // more sections than the count allows makes the clamping visible.
            config.Set("headingsource" + std::to_string(i), Key::cSource, text);
        }
    }

    FakeConfigManager config;
    int live = 0;
};

// The count is clamped. Absent, zero, negative or unparsable values give one input, and values
// above four give four, so headingsource4 and headingsource5 are never built.
TEST_F(ConfiguredSourcesTest, InputCountIsLimitedToOneToFour)
{
    const std::vector<std::string> one{"headingsource0"};
    const std::vector<std::string> four{"headingsource0", "headingsource1", "headingsource2", "headingsource3"};
    const struct {
        const char* count;  // nullptr: key absent
        std::vector<std::string> sections;
    } cases[] = {
        {nullptr, one}, {"0", one}, {"-3", one}, {"9", four}, {"4", four}, {"junk", one},
        {"2", {"headingsource0", "headingsource1"}},
    };
    SetSources(6, "Fastnet");
    for (const auto& c : cases) {
        if (c.count) {
            config.Set(Section::cSettings, Key::cHeadingInputs, c.count);
        } else {
            config.DeleteKey(Section::cSettings, Key::cHeadingInputs);
        }
        // A fresh ConfiguredSources per case, so nothing from the previous count carries over.
        ConfiguredSources<RecordedSource> sources(cHeadingWords);
        Rebuild(sources);
        EXPECT_EQ(BuiltSections(sources), c.sections) << (c.count ? c.count : "absent");
    }
}

// The default key must name a built section exactly, ignoring only case. Surrounding spaces, a
// missing or zero-padded number, or an input beyond the count (7 with three inputs) all fall back
// to input 0.
TEST_F(ConfiguredSourcesTest, DefaultNamesTheActiveInputWholeAndInAnyCase)
{
    const struct {
        const char* defaultText;
        int active;
    } cases[] = {
        {"HeadingSource2", 2}, {"HEADINGSOURCE1", 1}, {"headingsource2", 2},
        // Anything else leaves the first input active.
        {"headingsource7", 0}, {"", 0}, {"headingsource2 ", 0}, {" headingsource2", 0}, {"headingsource", 0},
        {"headingsource02", 0},
    };
    for (const auto& c : cases) {
        // Rewritten on every pass because all cases share the fixture's config.
        config.Set(Section::cSettings, Key::cHeadingInputs, "3");
        SetSources(3, "Fastnet");
        config.Set(Section::cHeading, Key::cDefault, c.defaultText);
        ConfiguredSources<RecordedSource> sources(cHeadingWords);
        Rebuild(sources);
        EXPECT_EQ(sources.ActiveInput(), c.active) << '"' << c.defaultText << '"';
        EXPECT_EQ(ActiveSection(sources), "headingsource" + std::to_string(c.active)) << c.defaultText;
    }
}

// Address() is (sender << 8) | instance; for example, Fastnet node 5 gives (11 << 8) | 5 = 0x0B05.
// Fastnet without a node, or with node 0, gets instance 0xFF. Only the key of the chosen network
// counts: node for Fastnet, instance for NMEA0183, unique id for NMEA2000, none for Processor.
// Values above 255 keep their low byte, so 261 becomes 5 and 258 becomes 2. Names match in any
// case and text after NMEA0183 still selects it. N2K and CanBus mean NMEA2000, and unknown text
// gives Other with sender 0.
TEST_F(ConfiguredSourcesTest, SourceTextDecidesNetworkAndInstance)
{
    const uint64_t id = 123456789012ULL;
    const struct {
        const char* source;
        const char* node;
        const char* instance;
        const char* uniqueId;
        int sender;
        SourceNetwork network;
        int expectedInstance;
        uint64_t expectedId;
    } cases[] = {
        {"Fastnet", nullptr, nullptr, nullptr, 11, SourceNetwork::Fastnet, 0xFF, 0},
        {"fastnet", "0", "7", nullptr, 11, SourceNetwork::Fastnet, 0xFF, 0},
        {"FASTNET", "5", "7", "99", 11, SourceNetwork::Fastnet, 5, 0},
        {"Fastnet", "261", nullptr, nullptr, 11, SourceNetwork::Fastnet, 5, 0},
        {"NMEA0183", "5", "3", nullptr, 12, SourceNetwork::Nmea0183, 3, 0},
        {"nmea0183 port 2", nullptr, "258", nullptr, 12, SourceNetwork::Nmea0183, 2, 0},
        {"NMEA0183", nullptr, nullptr, nullptr, 12, SourceNetwork::Nmea0183, 0, 0},
        {"N2K", "5", "3", "123456789012", 13, SourceNetwork::Nmea2000, 0xFF, id},
        {"NMEA2000", nullptr, nullptr, "not a number", 13, SourceNetwork::Nmea2000, 0xFF, 0},
        {"CanBus", nullptr, nullptr, nullptr, 13, SourceNetwork::Nmea2000, 0xFF, 0},
        {"Processor", "5", "3", nullptr, 15, SourceNetwork::Processor, 0, 0},
        {"Pilot Interface", "5", "3", nullptr, 30, SourceNetwork::Other, 0, 0},
        {"Autopilot", nullptr, nullptr, nullptr, 31, SourceNetwork::Other, 0, 0},
        {"", nullptr, nullptr, nullptr, 0, SourceNetwork::Other, 0, 0},
        {"gyro compass", "5", "3", nullptr, 0, SourceNetwork::Other, 0, 0},
    };
    for (const auto& c : cases) {
        // A new FakeConfigManager per case, so keys set for one case cannot leak into the next.
        FakeConfigManager settings;
        settings.Set("headingsource1", Key::cSource, c.source);
        if (c.node) {
            settings.Set("headingsource1", Key::cFastnetNode, c.node);
        }
        if (c.instance) {
            settings.Set("headingsource1", Key::cInstance, c.instance);
        }
        if (c.uniqueId) {
            settings.Set("headingsource1", Key::cUniqueId, c.uniqueId);
        }
        const SourceDescriptor input = SourceDescriptor::Read(&settings, "headingsource1", 1);
        EXPECT_EQ(input.input, 1);
        EXPECT_EQ(input.section, "headingsource1");
        EXPECT_EQ(input.sourceText, c.source);
        EXPECT_EQ(static_cast<int>(input.sender), c.sender) << c.source;
        EXPECT_EQ(input.Network(), c.network) << c.source;
        EXPECT_EQ(static_cast<int>(input.instance), c.expectedInstance) << c.source;
        EXPECT_EQ(input.uniqueId, c.expectedId) << c.source;
        EXPECT_EQ(input.Address(), (c.sender << 8) | c.expectedInstance) << c.source;
    }
}

// gyro compass and Pilot Interface both read as network Other, which the factory refuses, so only
// inputs 0 and 3 get sources. The default still makes input 1 active even though it has no source,
// and ReadActive then reports nothing.
TEST_F(ConfiguredSourcesTest, InputsWithoutARecognisedDeviceGetNoSource)
{
    config.Set(Section::cSettings, Key::cHeadingInputs, "4");
    config.Set("headingsource0", Key::cSource, "Fastnet");
    config.Set("headingsource1", Key::cSource, "gyro compass");
    config.Set("headingsource2", Key::cSource, "Pilot Interface");
    config.Set("headingsource3", Key::cSource, "N2K");
    config.Set(Section::cHeading, Key::cDefault, "headingsource1");
    ConfiguredSources<RecordedSource> sources(cHeadingWords);
    Rebuild(sources);
    EXPECT_EQ(BuiltSections(sources), (std::vector<std::string>{"headingsource0", "headingsource3"}));
    EXPECT_EQ(sources.ActiveInput(), 1);
    EXPECT_EQ(ActiveSection(sources), std::nullopt);
}

TEST_F(ConfiguredSourcesTest, ReloadLoweringTheCountKeepsAVanishedActiveInput)
{
    config.Set(Section::cSettings, Key::cHeadingInputs, "4");
    SetSources(4, "Fastnet");
    config.Set(Section::cHeading, Key::cDefault, "headingsource3");
    ConfiguredSources<RecordedSource> sources(cHeadingWords);
    Rebuild(sources);
    EXPECT_EQ(ActiveSection(sources), "headingsource3");
    EXPECT_EQ(live, 4);

    // Dropping to one input while input 3 is active, with a default that names no input, keeps 3
    // as the active input. That input has no source now, so nothing is read until a default naming
    // a built input is loaded.
    config.Set(Section::cSettings, Key::cHeadingInputs, "1");
    config.Set(Section::cHeading, Key::cDefault, "compass");
    Rebuild(sources);
    EXPECT_EQ(live, 1);  // the old sources went before the new were built
    EXPECT_EQ(sources.ActiveInput(), 3);
    EXPECT_EQ(ActiveSection(sources), std::nullopt);

    config.Set(Section::cHeading, Key::cDefault, "headingsource0");
    Rebuild(sources);
    EXPECT_EQ(ActiveSection(sources), "headingsource0");
}

TEST_F(ConfiguredSourcesTest, OtherModulesWords)
{
    // One input, always active, whatever the heading keys say.
    config.Set(Section::cSettings, Key::cHeadingInputs, "4");
    config.Set("rotsource0", Key::cSource, "NMEA0183");
    // The empty count key means the heading count of 4 set above is never consulted, and only
    // rotsource0 is built.
    ConfiguredSources<RecordedSource> rate(SourceSettings{"", "", "rotsource", 0, static_cast<eConfigId>(24)});
    Rebuild(rate);
    EXPECT_EQ(BuiltSections(rate), std::vector<std::string>{"rotsource0"});
    EXPECT_EQ(ActiveSection(rate), "rotsource0");

    // Inputs counted from 1.
    config.Set(Section::cSettings, Key::cTillerInputs, "2");
    config.Set("tillersource1", Key::cSource, "Processor");
    config.Set("tillersource2", Key::cSource, "Fastnet");
    config.Set("tillersource3", Key::cSource, "Fastnet");
    // A count of 2 starting at index 1 covers tillersource1 and tillersource2. tillersource3 stays
    // unbuilt, and the first built input is the active one.
    ConfiguredSources<RecordedSource> tillers(SourceSettings{"", Key::cTillerInputs, "tillersource", 1,
                                                             static_cast<eConfigId>(23)});
    Rebuild(tillers);
    EXPECT_EQ(BuiltSections(tillers), (std::vector<std::string>{"tillersource1", "tillersource2"}));
    EXPECT_EQ(ActiveSection(tillers), "tillersource1");
}

TEST_F(ConfiguredSourcesTest, ModuleSettingsAreReadUnderTheSameRebuild)
{
    ConfiguredSources<RecordedSource> sources(cHeadingWords);
    config.Set("headingsource0", Key::cSource, "Fastnet");
    int sourcesSeen = -1;
    // The third argument runs after the factory has built every source, so live is already 1 when
    // it reads it.
    sources.Rebuild(
        &config, [this](const SourceDescriptor& input) { return std::make_unique<RecordedSource>(input, live); },
        [&] { sourcesSeen = live; });
    EXPECT_EQ(sourcesSeen, 1);
}

// Only sender 151 counts, and only for area 1 (cHeadingWords' own area) or area 31. Area 0, other
// areas and other senders such as 11 are ignored.
TEST(SourceSettings, ReloadNoticesForTheAreaOrAll)
{
    const struct {
        int sender;
        int area;
        bool reloads;
    } cases[] = {
        {151, 1, true}, {151, 31, true}, {151, 24, false}, {151, 0, false}, {11, 1, false}, {31, 31, false},
    };
    for (const auto& c : cases) {
        const DataItem notice(static_cast<eSenderId>(c.sender), static_cast<eSenderInstance>(0), eLinkGeneral,
                              nullptr, static_cast<eConfigId>(c.area));
        EXPECT_EQ(cHeadingWords.IsReloadNotice(notice), c.reloads) << c.sender << "/" << c.area;
    }
}

TEST(SourceDescriptor, Nmea2000AddressIsLookedUpAtEveryReadAndAbsenceIsNotAddressZero)
{
    FakeConfigManager config;
    config.Set("headingsource0", Key::cSource, "NMEA2000");
    config.Set("headingsource0", Key::cUniqueId, "4711");
    SourceDescriptor input = SourceDescriptor::Read(&config, "headingsource0", 0);

    EXPECT_FALSE(input.LookUpDeviceAddress());  // nothing wired yet
    // Creating FakeN2KDevices provides a device list, but the lookup still fails until 4711 is
    // placed on it.
    FakeN2KDevices devices;
    EXPECT_FALSE(input.LookUpDeviceAddress());
    devices.Place(4711, 7);
    ASSERT_TRUE(input.LookUpDeviceAddress());
    // Sender 13 with address 7 gives (13 << 8) | 7 = 0x0D07.
    EXPECT_EQ(input.Address(), 0x0D07);
    devices.Place(4711, 0);
    ASSERT_TRUE(input.LookUpDeviceAddress());
    // Address 0 is a real find, distinct from the not-found results before it.
    EXPECT_EQ(input.Address(), 0x0D00);
    devices.Remove(4711);
    EXPECT_FALSE(input.LookUpDeviceAddress());

    // No device configured: never found, whatever the list holds.
    config.Set("headingsource0", Key::cUniqueId, "");
    SourceDescriptor unconfigured = SourceDescriptor::Read(&config, "headingsource0", 0);
    devices.Place(0, 3);
    // Even a device placed with id 0 does not match an input whose unique id is empty.
    EXPECT_FALSE(unconfigured.LookUpDeviceAddress());
}

}  // namespace
