/*
 * Checks DataItem, which carries link, sender, instance and config fields plus a list of typed
 * elements, and the DataElement kinds it holds. Constructors and SetHeaderData fill the header
 * fields. The Add...DataElement methods append elements stamped with the item's own timestamp,
 * which ResetDataItem and SetHeaderData renew. Element tests check how each kind converts to
 * angle, float and integer, and when an element counts as aged, with a fake clock so that stamps
 * compare exactly.
 */
#include "core/DataItem.h"
#include "core/OVProtocolHeader.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr eFieldId cHeading = static_cast<eFieldId>(0x0500);

TEST(DataItem, ConstructorsFillTheHeader)
{
    const DataItem plain;
    EXPECT_EQ(plain.m_configId, 0);
    EXPECT_EQ(plain.m_linkId, 0xE101u);
    EXPECT_EQ(plain.m_senderId, 0);
    EXPECT_EQ(plain.m_senderInstance, 0xFE);
    EXPECT_EQ(plain.m_originator, nullptr);
    EXPECT_TRUE(plain.m_elements.empty());

    // A packed address splits into sender (high byte) and instance (low byte): 0x1F00 gives sender
    // 31 and instance 0, and SenderAddress joins them back.
    const DataItem packed(0x1F00, eLinkPilot, nullptr, eConfigNone);
    EXPECT_EQ(packed.m_senderId, 31);
    EXPECT_EQ(packed.m_senderInstance, 0);
    EXPECT_EQ(packed.m_linkId, 0xE102u);
    EXPECT_EQ(packed.SenderAddress(), 0x1F00);

    // SenderAddress puts the sender in the high byte, so 151 with instance 0 becomes 0x9700.
    const DataItem full(static_cast<eSenderId>(151), static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                        static_cast<eConfigId>(22));
    EXPECT_EQ(full.m_senderId, 151);
    EXPECT_EQ(full.m_configId, 22);
    EXPECT_EQ(full.SenderAddress(), 0x9700);
}

TEST(DataItem, LinkLetterTableCoversEveryByte)
{
    const struct {
        uint8_t letter;
        uint32_t link;
    } named[] = {{'3', 0xE104}, {'A', 0xE102}, {'C', 0xE105}, {'D', 0xE109}, {'E', 0xE106},
                 {'F', 0xE103}, {'M', 0xE107}, {'N', 0xE105}, {'S', 0xE10A}};
    // Nine letters have their own link, and 'C' and 'N' share 0xE105; every other byte value,
    // including 0 and those above 127, falls back to 0xE101.
    for (int byte = 0; byte < 256; ++byte) {
        uint32_t expected = 0xE101;
        for (const auto& n : named) {
            if (n.letter == byte) {
                expected = n.link;
            }
        }
        EXPECT_EQ(DataItem::LinkFromLetter(static_cast<uint8_t>(byte)), expected) << "byte " << byte;
    }
}

TEST(DataItem, SetHeaderDataReadsLinkSenderAndInstance)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    DataItem item(static_cast<eSenderId>(1), static_cast<eSenderInstance>(2), eLinkPilot, nullptr,
                  static_cast<eConfigId>(5));
    // The element is stamped at the item's construction time, 3 ms before SetHeaderData runs.
    item.AddIntegerDataElement(cHeading, 7, true);
    clock.Advance(std::chrono::milliseconds(3));

    OVProtocolHeader header;
    const uint8_t bytes[OVProtocolHeader::cSize] = {'N', 0, 0, 0, 0, 0, 0, 30, 4, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(header.Assign(bytes, sizeof bytes));
    // SetHeaderData replaces link, sender and instance and renews the item's timestamp, but leaves
    // the config id and the stamps of existing elements alone.
    item.SetHeaderData(header);

    EXPECT_EQ(item.m_linkId, 0xE105u);
    EXPECT_EQ(item.m_senderId, 30);
    EXPECT_EQ(item.m_senderInstance, 4);
    EXPECT_EQ(item.m_configId, 5) << "config is not part of the board header";
    EXPECT_EQ(item.m_timestamp, clock.SteadyNow());
    EXPECT_EQ(item.m_elements.front()->m_timestamp, clock.SteadyNow() - std::chrono::milliseconds(3))
        << "elements keep the earlier stamp";

    // Assign needs at least cSize bytes; after the failed call the header still holds the earlier
    // 'N'.
    EXPECT_FALSE(header.Assign(bytes, OVProtocolHeader::cSize - 1)) << "a short packet has no header";
    EXPECT_EQ(header.LinkLetter(), 'N');
}

TEST(DataItem, ElementsCarryTheItemTimestampUntilReset)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    const auto built = clock.SteadyNow();
    clock.Advance(std::chrono::seconds(1));
    // Elements take the item's timestamp, not the clock at the time they are added, so the
    // one-second advance does not show in their stamps.
    item.AddFloatDataElement(cHeading, 1.0, true);
    item.AddFloatDataElement(cHeading, 2.0, false);  // a field twice stays twice, in order
    ASSERT_EQ(item.m_elements.size(), 2u);
    EXPECT_EQ(item.m_elements[0]->m_timestamp, built);
    EXPECT_EQ(item.m_elements[1]->GetFloatData(), 2.0);
    EXPECT_TRUE(item.m_elements[0]->m_ages);
    EXPECT_FALSE(item.m_elements[1]->m_ages);

    // Reset clears the elements and renews the item's stamp but keeps the sender, so elements
    // added afterwards carry the new time.
    item.ResetDataItem();
    EXPECT_TRUE(item.m_elements.empty());
    EXPECT_EQ(item.m_senderId, 31);
    item.AddMetaDataElement(cHeading, "text", false);
    item.AddRawDataElement({1, 2, 3}, false);
    EXPECT_EQ(item.m_elements[0]->m_timestamp, clock.SteadyNow());
    EXPECT_EQ(item.m_elements[1]->m_fieldId, eFieldNone) << "raw elements have no field";
}

// One row per element, giving what GetAngleData, GetFloatData and GetIntegerData are expected to
// return.
struct Conversion {
    const char* name;
    std::shared_ptr<DataElement> element;
    double angleDegrees;  // NaN: unset
    double floatValue;    // NaN: NaN
    int integerValue;
};

TEST(DataElement, ConversionsBetweenKinds)
{
    const auto t = DataElement::TimePoint();
    // Float to angle adds or subtracts 360 once: -2.5 gives 357.5, 360 gives 0, 725 gives 365, and
    // 2147483647.5 gives 2147483287.5. Integer rounds half away from zero (2.5 to 3, -2.5 to -3),
    // and 359.5 degrees gives 360. NaN, infinity, or a value that rounds outside int gives
    // INT_MIN, while 2147483647.4 still rounds to INT_MAX. An angle built only from parts has NaN
    // degrees, and meta text such as "12.5" is not parsed.
    const Conversion cases[] = {
        {"float 2.5", std::make_shared<FloatDataElement>(cHeading, 2.5, t, true), 2.5, 2.5, 3},
        {"float -2.5", std::make_shared<FloatDataElement>(cHeading, -2.5, t, true), 357.5, -2.5, -3},
        {"float NaN", std::make_shared<FloatDataElement>(cHeading, cNaN, t, true), cNaN, cNaN, INT_MIN},
        {"float -90", std::make_shared<FloatDataElement>(cHeading, -90.0, t, true), 270.0, -90.0, -90},
        {"float 360", std::make_shared<FloatDataElement>(cHeading, 360.0, t, true), 0.0, 360.0, 360},
        {"float 725", std::make_shared<FloatDataElement>(cHeading, 725.0, t, true), 365.0, 725.0, 725},
        {"float too big", std::make_shared<FloatDataElement>(cHeading, 2147483647.5, t, true), 2147483287.5,
         2147483647.5, INT_MIN},
        {"float largest", std::make_shared<FloatDataElement>(cHeading, 2147483647.4, t, true), 2147483287.4,
         2147483647.4, INT_MAX},
        {"float smallest", std::make_shared<FloatDataElement>(cHeading, -2147483648.4, t, true), -2147483288.4,
         -2147483648.4, INT_MIN},
        {"float too small", std::make_shared<FloatDataElement>(cHeading, -2147483648.5, t, true), -2147483288.5,
         -2147483648.5, INT_MIN},
        {"float infinite", std::make_shared<FloatDataElement>(cHeading, HUGE_VAL, t, true), HUGE_VAL, HUGE_VAL,
         INT_MIN},
        {"integer -90", std::make_shared<IntegerDataElement>(cHeading, -90, t, true), 270.0, -90.0, -90},
        {"angle 359.5", std::make_shared<AngleDataElement>(cHeading, Angle(359.5), t, true), 359.5, 359.5, 360},
        {"angle parts only", std::make_shared<AngleDataElement>(cHeading, Angle(1.0, 0.0), t, true), cNaN, cNaN,
         INT_MIN},
        {"meta", std::make_shared<MetaDataElement>(cHeading, "12.5", t, true), cNaN, cNaN, 0},
        {"raw", std::make_shared<RawDataElement>(std::vector<uint8_t>{1}, t, true), cNaN, cNaN, 0},
        {"base", std::make_shared<DataElement>(cHeading, t, true), cNaN, cNaN, 0},
    };
    // SCOPED_TRACE tags each failure with the row's name, and NaN rows use isnan because NaN never
    // compares equal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Angle angle = c.element->GetAngleData();
        if (std::isnan(c.angleDegrees)) {
            EXPECT_TRUE(std::isnan(angle.Degrees()));
        } else {
            EXPECT_DOUBLE_EQ(angle.Degrees(), c.angleDegrees);
        }
        const double value = c.element->GetFloatData();
        if (std::isnan(c.floatValue)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_DOUBLE_EQ(value, c.floatValue);
        }
        EXPECT_EQ(c.element->GetIntegerData(), c.integerValue);
    }
}

TEST(DataElement, AngleElementKeepsTheCartesianParts)
{
    // Angle(1.0, 0.0) holds only sine and cosine parts, and the copy keeps them even though its
    // degrees read NaN.
    const AngleDataElement element(cHeading, Angle(1.0, 0.0), DataElement::TimePoint(), true);
    const Angle copy = element.GetAngleData();
    EXPECT_DOUBLE_EQ(copy.SinePart(), 1.0);
    EXPECT_DOUBLE_EQ(copy.CosinePart(), 0.0);
}

TEST(DataElement, DefaultsAndRawText)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    // Default construction takes its stamp from the fake clock's current time.
    const FloatDataElement f;
    EXPECT_TRUE(std::isnan(f.m_value));
    EXPECT_EQ(f.m_fieldId, eFieldNone);
    EXPECT_FALSE(f.m_ages);
    EXPECT_EQ(f.m_timestamp, clock.SteadyNow());
    EXPECT_FALSE(AngleDataElement().m_value.IsSet());
    EXPECT_EQ(IntegerDataElement().m_value, 0);
    // A raw element with no bytes prints as "n/a".
    EXPECT_EQ(RawDataElement().ToString(), "n/a");
}

TEST(DataElement, HasAgedOnlyStrictlyAfterTheLimit)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    // Stamped now with the ages flag false; HasAged takes its limit in milliseconds.
    const IntegerDataElement element(cHeading, 1, clock.SteadyNow(), false);
    clock.Advance(std::chrono::milliseconds(100));
    // At exactly 100 ms the element has not aged, because the test is strictly greater than the
    // limit.
    EXPECT_FALSE(element.HasAged(100));
    EXPECT_TRUE(element.HasAged(99));
    clock.Advance(std::chrono::nanoseconds(1));
    EXPECT_TRUE(element.HasAged(100)) << "the ages flag plays no part";
    // 20 days: the limit times 1,000,000 must not wrap in 32 bits.
    clock.Advance(std::chrono::hours(24 * 20));
    // 20 days is 1,728,000,000 ms, which is under INT_MAX's 2,147,483,647 ms, so the element must
    // still read as not aged.
    EXPECT_FALSE(element.HasAged(INT_MAX));
}
}  // namespace
