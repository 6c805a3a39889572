/*
 * Tests the analogue module, which turns raw integer readings from board items into voltages and
 * scaled values for the enabled channels and publishes them as float elements on the bus. Each
 * test fills a FakeConfigManager, builds AnalogueData on it and a RecordingBus, then feeds raw
 * items in and inspects what the bus recorded. The module reads its channel settings when it is
 * built and again on certain configuration notices. Settings must therefore be in place before
 * construction, or be followed by one of those notices.
 */
#include "sensors/AnalogueData.h"

#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {
// Short names for the senders that raw items are built from and that published items are compared
// against.
constexpr eSenderId cAnalogueBoard = eSenderAnalogueBoard;
constexpr eSenderId cKrb2Board = eSenderKrb2Board;
constexpr eSenderId cInterfaceBoard = eSenderInterfaceBoard;
constexpr eSenderId cDriveUnit = eSenderDriveUnit;
constexpr eSenderId cMainInterfaceBoard = eSenderMainInterfaceBoard;

// Builds an incoming item on the general link with no originator, holding one integer element per
// (field, value) pair. In these tests 0x811 carries the reference count and 0x801..0x807 carry the
// raw counts of channels 1..7.
DataItem RawItem(eSenderId sender, int instance, const std::vector<std::pair<unsigned, int>>& fields)
{
    DataItem item(sender, static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr, eConfigNone);
    for (const auto& field : fields) {
        item.AddIntegerDataElement(F(field.first), field.second, true);
    }
    return item;
}

// Field -> value of everything the module published.
std::map<unsigned, double> Published(const RecordingBus& bus)
{
    // Flattens every recorded item into one map, so a field published twice shows only its last
    // value; tests that care about item count or element order read bus.Items() instead.
    std::map<unsigned, double> values;
    for (const DataItem& item : bus.Items()) {
        for (const auto& element : item.m_elements) {
            values[element->m_fieldId] = element->GetFloatData();
        }
    }
    return values;
}

// Adds the board key and enables its channel n as a linear input: 0 V..1 V
// gives 0..100.
void EnableLinearChannel(FakeConfigManager& config, const std::string& boardKey, int channel)
{
    // Without this entry in the boards section the module loads no channels for the key; each
    // channel's own settings live in the section "<boardKey>:ch<n>".
    config.Set(Section::cBoards, boardKey, "1");
    const std::string section = boardKey + ":ch" + std::to_string(channel);
    config.Set(section, Key::cEnabled, "true");
    // Type 0 with the limits below is linear, so 0.5 V becomes 50.
    config.Set(section, Key::cAnalogueType, "0");
    config.Set(section, Key::cMinimumVoltage, "0");
    config.Set(section, Key::cMaximumVoltage, "1");
    config.Set(section, Key::cMinimumValue, "0");
    config.Set(section, Key::cMaximumValue, "100");
}

// Settings and bus of one module; a test builds the module once its settings are in place.
class AnalogueDataTest : public testing::Test {
protected:
    // Shared by each TEST_F; the module is built inside the test body, after the settings it needs
    // are set.
    FakeConfigManager config;
    RecordingBus bus;
};

// One board key to configure, the sender and instance the raw item claims, the channels expected
// to come out converted, and whether construction prints the invalid-configuration line.
struct BoardCase {
    const char* boardKey;
    eSenderId sender;
    int instance;
    std::vector<int> channels;  // the channels converted
    bool errorLine;
};

TEST(AnalogueData, BoardKeys_ChooseBoardInstanceAndChannels)
{
    // The instance is parsed from the text after the colon: the board name matches in any case,
    // 0x2 is read as 2 and 010 as 8. Analogue board 0 converts channels 1..4, other analogue
    // boards 1..5, the interface board 1..4, krb2 only 1, and the drive unit and main interface
    // board none. A key with no instance, or with an extra colon field, loads nothing and logs
    // nothing.
    const BoardCase cases[] = {
        {"analogue board:0", cAnalogueBoard, 0, {1, 2, 3, 4}, false},
        {"analogue board:1", cAnalogueBoard, 1, {1, 2, 3, 4, 5}, false},
        {"Analogue Board:0x2", cAnalogueBoard, 2, {1, 2, 3, 4, 5}, false},
        {"analogue board:010", cAnalogueBoard, 8, {1, 2, 3, 4, 5}, false},
        {"analogue board:x", cAnalogueBoard, 0, {}, true},
        // An instance that does not fit a byte must not configure another board.
        {"analogue board:256", cAnalogueBoard, 0, {}, true},
        {"analogue board:-1", cAnalogueBoard, 255, {}, true},
        {"pilot interface board:0", cInterfaceBoard, 0, {1, 2, 3, 4}, false},
        {"krb2:3", cKrb2Board, 3, {1}, false},
        {"drive unit:0", cDriveUnit, 0, {}, false},
        {"main interface board:0", cMainInterfaceBoard, 0, {}, false},
        {"analogue board", cAnalogueBoard, 0, {}, false},
        {"analogue board:1:2", cAnalogueBoard, 1, {}, false},
    };
    // Fresh settings and bus per case, so no channel from an earlier key leaks in.
    for (const BoardCase& c : cases) {
        SCOPED_TRACE(c.boardKey);
        FakeConfigManager config;
        RecordingBus bus;
        // All seven channels are enabled so that the converted list shows which ones the board
        // type actually loads.
        for (int channel = 1; channel <= 7; ++channel) {
            EnableLinearChannel(config, c.boardKey, channel);
        }
        // The invalid-configuration line is printed during construction, so stdout is captured
        // around it only.
        testing::internal::CaptureStdout();
        AnalogueData analogue(&config, &bus);
        const std::string log = testing::internal::GetCapturedStdout();
        const std::string errorLine = std::string(" Error: Invalid analogue configuration for ") + c.boardKey;
        EXPECT_EQ(log.find(errorLine) != std::string::npos, c.errorLine) << log;

        // 169 counts are 0.5 V, half of the scale, both at 1/338 V per count
        // and against a 5 V reference of 1690 counts. Handed over directly:
        // this is about the channels loaded, not the senders subscribed to.
        analogue.Update(RawItem(c.sender, c.instance,
                            {{0x811, 1690}, {0x801, 169}, {0x802, 169}, {0x803, 169}, {0x804, 169}, {0x805, 169},
                             {0x806, 169}, {0x807, 169}}));
        const std::map<unsigned, double> values = Published(bus);
        std::vector<int> converted;
        // Only channels 1..5 have voltage (0x1830+n) and value (0x1800+n) fields, and the two must
        // appear together. For example, 169 counts against 1690 give 0.5 V, which the linear 0..1
        // V to 0..100 scale turns into 50.
        for (int channel = 1; channel <= 5; ++channel) {
            const bool voltage = values.count(0x1830 + channel) == 1;
            const bool value = values.count(0x1800 + channel) == 1;
            EXPECT_EQ(voltage, value) << channel;
            if (voltage) {
                converted.push_back(channel);
                EXPECT_DOUBLE_EQ(values.at(0x1800 + channel), 50.0) << channel;
            }
        }
        EXPECT_EQ(converted, c.channels);
        // Channels 6 and 7 come out as the supply fields 0x1836 and 0x1837 only for the interface
        // board, whatever their channel settings say.
        EXPECT_EQ(values.count(0x1836) + values.count(0x1837), c.sender == cInterfaceBoard ? 2u : 0u);
    }
}

TEST_F(AnalogueDataTest, ChannelWithoutEnabled_IsNotConverted)
{
    // Channel 2 keeps every other setting and loses only its enabled key, which is enough to drop
    // it while channel 1 still converts.
    EnableLinearChannel(config, "analogue board:1", 1);
    EnableLinearChannel(config, "analogue board:1", 2);
    config.DeleteKey("analogue board:1:ch2", Key::cEnabled);
    AnalogueData analogue(&config, &bus);

    bus.Deliver(RawItem(cAnalogueBoard, 1, {{0x811, 4095}, {0x801, 338}, {0x802, 338}}));
    const std::map<unsigned, double> values = Published(bus);
    EXPECT_EQ(values.count(0x1831), 1u);
    EXPECT_EQ(values.count(0x1832), 0u);
    EXPECT_EQ(values.count(0x1802), 0u);
}

// Channel 1's settings keyed by their text names; reference and raw go into 0x811 and 0x801, and
// the expected voltage and value are read from 0x1831 and 0x1801.
struct ConversionCase {
    const char* name;
    std::map<std::string, std::string> channelSettings;  // of "analogue board:1:ch1"
    int reference;
    int raw;
    bool voltagePublished;
    double voltage;
    bool valuePublished;
    double value;
};

// Linear examples: the fixed scale takes 338 counts as 1 V, ignoring the reference. With "5V",
// 1000 of 4000 counts is 1.25 V, and mapping 0.5..4.5 V onto 10..90 gives 10 + 0.75 × 20 = 25.
// Equal voltage points give the minimum value, and the result is not clamped, so 1 V on a 0..0.5 V
// scale gives 2.
TEST(AnalogueData, ChannelConversions)
{
    // Thermistor examples: the voltage field carries the temperature, from log(reference/raw -
    // 1)/beta + 1/298.15 inverted, minus 273.15. Half the reference gives log 1 = 0, so exactly
    // 25. Raw at or above the reference, raw of 20 counts or fewer, and a zero reference publish
    // nothing. Functions 7 and -1 build no converter at all.
    const ConversionCase cases[] = {
        {"linear, fixed scale: 338 counts are 1 V",
         {{"function", "0"}, {"minimumvoltage", "0"}, {"maximumvoltage", "2"}, {"minimumvalue", "0"},
          {"maximumvalue", "10"}},
         4095, 338, true, 1.0, true, 5.0},
        {"linear, 5 V reference",
         {{"function", "3"}, {"referencevoltage", "5V"}, {"minimumvoltage", "0.5"}, {"maximumvoltage", "4.5"},
          {"minimumvalue", "10"}, {"maximumvalue", "90"}},
         4000, 1000, true, 1.25, true, 25.0},
        {"linear, reference text other than 5V keeps the fixed scale",
         {{"function", "21"}, {"referencevoltage", "5v"}, {"maximumvoltage", "1"}, {"maximumvalue", "1"}},
         4000, 338, true, 1.0, true, 1.0},
        {"linear, not clamped",
         {{"function", "22"}, {"maximumvoltage", "0.5"}, {"maximumvalue", "1"}}, 4095, 338, true, 1.0, true, 2.0},
        {"linear, both points at one voltage give the minimum value",
         {{"function", "1"}, {"minimumvoltage", "2"}, {"maximumvoltage", "2"}, {"minimumvalue", "7"},
          {"maximumvalue", "9"}},
         4095, 338, true, 1.0, true, 7.0},
        {"linear, 5 V reference of 0 publishes nothing", {{"function", "0"}, {"referencevoltage", "5V"}}, 0, 1000,
         false, 0.0, false, 0.0},
        {"linear, a value setting of inf publishes the voltage only",
         {{"function", "0"}, {"maximumvoltage", "1"}, {"maximumvalue", "inf"}}, 4095, 338, true, 1.0, false, 0.0},
        {"thermistor at half the reference is 25 degrees", {{"function", "5"}}, 2000, 1000, true, 25.0, true, 25.0},
        {"thermistor offset applies to the value",
         {{"function", "6"}, {"tempoffset", "1.5"}, {"tempcoeff", "3500"}}, 2000, 1000, true, 25.0, true, 26.5},
        {"thermistor beta below 1 stands for 3977",
         {{"function", "5"}, {"tempcoeff", "0"}}, 3000, 1000, true, 1.0 / (std::log(2.0) / 3977 + 1.0 / 298.15) - 273.15,
         true, 1.0 / (std::log(2.0) / 3977 + 1.0 / 298.15) - 273.15},
        {"thermistor at the reference publishes nothing", {{"function", "5"}}, 2000, 2000, false, 0.0, false, 0.0},
        {"thermistor above the reference publishes nothing", {{"function", "5"}}, 2000, 2001, false, 0.0, false,
         0.0},
        {"thermistor at 20 counts publishes nothing", {{"function", "5"}}, 2000, 20, false, 0.0, false, 0.0},
        {"thermistor at 21 counts is converted", {{"function", "5"}}, 2000, 21, true,
         1.0 / (std::log(2000.0 / 21 - 1) / 3977 + 1.0 / 298.15) - 273.15, true,
         1.0 / (std::log(2000.0 / 21 - 1) / 3977 + 1.0 / 298.15) - 273.15},
        {"thermistor with reference 0 publishes nothing", {{"function", "5"}}, 0, 1000, false, 0.0, false, 0.0},
        {"thermistor offset of inf publishes the temperature only", {{"function", "5"}, {"tempoffset", "inf"}}, 2000,
         1000, true, 25.0, false, 0.0},
        {"function 7 builds no converter", {{"function", "7"}}, 4095, 338, false, 0.0, false, 0.0},
        {"negative function builds no converter", {{"function", "-1"}}, 4095, 338, false, 0.0, false, 0.0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConfigManager config;
        RecordingBus bus;
        // The board and channel are set up by hand so that each case's settings are the only other
        // ones present.
        config.Set(Section::cBoards, "analogue board:1", "1");
        config.Set("analogue board:1:ch1", Key::cEnabled, "true");
        for (const auto& setting : c.channelSettings) {
            config.Set("analogue board:1:ch1", setting.first, setting.second);
        }
        AnalogueData analogue(&config, &bus);

        // The reference follows the raw count here, yet is still used, so the module gathers the
        // whole item before converting.
        bus.Deliver(RawItem(cAnalogueBoard, 1, {{0x801, c.raw}, {0x811, c.reference}}));
        const std::map<unsigned, double> values = Published(bus);
        ASSERT_EQ(values.count(0x1831), c.voltagePublished ? 1u : 0u);
        ASSERT_EQ(values.count(0x1801), c.valuePublished ? 1u : 0u);
        if (c.voltagePublished) {
            EXPECT_NEAR(values.at(0x1831), c.voltage, 1e-12);
        }
        if (c.valuePublished) {
            EXPECT_NEAR(values.at(0x1801), c.value, 1e-12);
        }
        // Voltage and value share one published item; when the voltage is missing, no item is sent
        // at all.
        EXPECT_EQ(bus.Items().size(), c.voltagePublished ? 1u : 0u);
    }
}

TEST_F(AnalogueDataTest, InterfaceBoardInputs_AlwaysUseTheFiveVoltReference)
{
    EnableLinearChannel(config, "pilot interface board:0", 3);
    AnalogueData analogue(&config, &bus);

    // 400 of 4000 counts against 5 V is 0.5 V; the fixed 338-per-volt scale would have given about
    // 1.18 V.
    bus.Deliver(RawItem(cInterfaceBoard, 0, {{0x811, 4000}, {0x803, 400}}));
    EXPECT_NEAR(Published(bus).at(0x1833), 0.5, 1e-12);
}

TEST_F(AnalogueDataTest, SupplyChannels_OnlyFromTheInterfaceBoardAtInstance0)
{
    // 138 and 52 counts at 4.095 V full scale are 0.138 V (1 A) and 0.052 V (10 A).
    config.Set(Section::cSettings, Key::cCurrent3V3, "4.095");
    AnalogueData analogue(&config, &bus);

    // 138 counts at 4.095 V full scale over 4095 counts is 0.138 V, which is 1 A on the current
    // line.
    bus.Deliver(RawItem(cInterfaceBoard, 0, {{0x811, 4095}, {0x806, 4095}, {0x807, 138}}));
    std::map<unsigned, double> values = Published(bus);
    EXPECT_NEAR(values.at(0x1836), 50.655, 1e-9);
    EXPECT_NEAR(values.at(0x1837), 1.0, 1e-9);
    // No channels are enabled, so only the two supply fields are published.
    EXPECT_EQ(values.size(), 2u);

    bus.Clear();
    bus.Deliver(RawItem(cInterfaceBoard, 0, {{0x811, 4095}, {0x807, 52}}));
    EXPECT_NEAR(Published(bus).at(0x1837), 10.0, 1e-9);

    // Channels 6 and 7 from any other sender or instance produce no supply fields.
    for (const auto& board : std::vector<std::pair<eSenderId, int>>{
             {cInterfaceBoard, 1}, {cAnalogueBoard, 0}, {cAnalogueBoard, 1}, {cDriveUnit, 0}}) {
        bus.Clear();
        bus.Deliver(RawItem(board.first, board.second, {{0x811, 4095}, {0x806, 4095}, {0x807, 138}}));
        EXPECT_TRUE(bus.Items().empty()) << board.first << "/" << board.second;
    }
}

TEST(AnalogueData, CurrentLine_PassesThroughItsTwoPoints)
{
    // The constructor's voltage is what 4095 counts map to (with 0 as the second argument), and
    // the current line runs through 0.138 V at 1 A and 0.052 V at 10 A.
    const CurrentMonitor current(3.3);
    EXPECT_DOUBLE_EQ(current.NormaliseVoltage(0.138), 1.0);
    EXPECT_DOUBLE_EQ(current.NormaliseVoltage(0.052), 10.0);
    EXPECT_DOUBLE_EQ(current.ConvertADCToVoltage(4095, 0), 3.3);
}

TEST_F(AnalogueDataTest, PublishesFloatsThatAge_UnderTheBoardsAddressOnThePilotLink)
{
    EnableLinearChannel(config, "analogue board:7", 2);
    AnalogueData analogue(&config, &bus);

    // Channel 1 has a raw count but is not configured, so only channel 2's pair is expected,
    // voltage before value.
    bus.Deliver(RawItem(cAnalogueBoard, 7, {{0x802, 338}, {0x811, 4095}, {0x801, 338}}));
    const std::vector<DataItem> items = bus.Items();
    ASSERT_EQ(items.size(), 1u);
    const DataItem& item = items[0];
    EXPECT_EQ(item.m_senderId, cAnalogueBoard);
    EXPECT_EQ(item.m_senderInstance, 7);
    EXPECT_EQ(item.m_linkId, eLinkPilot);
    EXPECT_EQ(item.m_configId, eConfigNone);
    EXPECT_NE(item.m_originator, nullptr) << "the module names itself, so the bus never hands it back";
    ASSERT_EQ(item.m_elements.size(), 2u);
    EXPECT_EQ(item.m_elements[0]->m_fieldId, F(0x1832));
    EXPECT_EQ(item.m_elements[1]->m_fieldId, F(0x1802));
    for (const auto& element : item.m_elements) {
        EXPECT_TRUE(element->m_ages);
        EXPECT_NE(dynamic_cast<const FloatDataElement*>(element.get()), nullptr);
    }
}

// Both channel and supply conversions need the 0x811 reference; without it, the bus records
// nothing.
TEST_F(AnalogueDataTest, ItemWithoutReference_PublishesNothing)
{
    EnableLinearChannel(config, "analogue board:1", 1);
    AnalogueData analogue(&config, &bus);

    bus.Deliver(RawItem(cAnalogueBoard, 1, {{0x801, 338}, {0x802, 338}}));
    bus.Deliver(RawItem(cInterfaceBoard, 0, {{0x806, 4095}, {0x807, 138}}));
    EXPECT_TRUE(bus.Items().empty());
}

TEST_F(AnalogueDataTest, Subscriptions_BoardsThenConfigurationNotices)
{
    {
        AnalogueData analogue(&config, &bus);
        // Board senders come first and configuration notices last; leaving the scope must remove
        // every subscription.
        EXPECT_EQ(bus.SenderSubscriptions(),
                  (std::vector<eSenderId>{cAnalogueBoard, cInterfaceBoard, cDriveUnit, eSenderConfigNotice}));
    }
    EXPECT_EQ(bus.SubscriptionCount(), 0u);
}

TEST(AnalogueData, ReloadsOnItsNoticesOnly)
{
    // Notice areas 8, 15, 23 and 31 make the module reload; 0, 7, 16 and 22 do not, so a channel
    // enabled after construction stays unconverted.
    const std::pair<int, bool> areas[] = {{8, true}, {15, true}, {23, true}, {31, true}, {0, false},
                                          {7, false}, {16, false}, {22, false}};
    for (const auto& area : areas) {
        SCOPED_TRACE(area.first);
        FakeConfigManager config;
        RecordingBus bus;
        AnalogueData analogue(&config, &bus);
        EnableLinearChannel(config, "analogue board:1", 1);

        bus.DeliverConfigNotice(area.first);
        bus.Deliver(RawItem(cAnalogueBoard, 1, {{0x811, 4095}, {0x801, 338}}));
        EXPECT_EQ(Published(bus).count(0x1831), area.second ? 1u : 0u);
    }
}

// On reload, channels disabled since construction are dropped rather than kept from the earlier
// load.
TEST_F(AnalogueDataTest, Reload_DropsChannelsNoLongerConfigured)
{
    EnableLinearChannel(config, "analogue board:1", 1);
    AnalogueData analogue(&config, &bus);
    config.Set("analogue board:1:ch1", Key::cEnabled, "false");

    bus.DeliverConfigNotice(15);
    bus.Deliver(RawItem(cAnalogueBoard, 1, {{0x811, 4095}, {0x801, 338}}));
    EXPECT_TRUE(bus.Items().empty());
}

TEST(AnalogueData, FieldMappings_AtTheirBoundaries)
{
    // Only raw fields 0x801..0x807 map to channels 1..7; anything else, including 0x800, 0x808 and
    // the reference field 0x811, maps to 0.
    EXPECT_EQ(AnalogueData::GetChannelFromField(F(0x800)), 0);
    EXPECT_EQ(AnalogueData::GetChannelFromField(F(0x801)), 1);
    EXPECT_EQ(AnalogueData::GetChannelFromField(F(0x807)), 7);
    EXPECT_EQ(AnalogueData::GetChannelFromField(F(0x808)), 0);
    EXPECT_EQ(AnalogueData::GetChannelFromField(F(0x811)), 0);

    // Raw voltage fields exist only for channels 1..5; other channels give F(0).
    EXPECT_EQ(AnalogueData::GetRawVoltageFieldFromChannel(0), F(0));
    EXPECT_EQ(AnalogueData::GetRawVoltageFieldFromChannel(5), F(0x1835));
    EXPECT_EQ(AnalogueData::GetRawVoltageFieldFromChannel(6), F(0));

    // 0x0A01 yields the value fields of channels 1..5 and 0x1E00 the supply fields of channels 6
    // and 7; every other pairing gives F(0).
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(5, 0x0A01), F(0x1805));
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(6, 0x1E00), F(0x1836));
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(7, 0x1E00), F(0x1837));
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(6, 0x1E01), F(0));
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(7, 0x0A01), F(0));
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(8, 0x1E00), F(0));
    EXPECT_EQ(AnalogueData::GetCalculatedFieldFromChannel(0, 0x1E00), F(0));
}
}  // namespace
