// Field queries and diagnostic pages through HandleWebRequest, on the routes'
// real collaborators with a data store filled from bus items and both traffic
// logs; time from a fake clock.
#include "web/WebRequestHandler.h"

#include "core/DataItem.h"
#include "core/IServiceStop.h"
#include "core/ValueTextHooks.h"
#include "support/FakeClock.h"
#include "support/JsonShape.h"
#include "support/WebRouteRig.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Both calls do nothing, and no test in this file looks at a stop.
class NoStop final : public IServiceStop {
public:
    void RequestStop() override {}
    void WaitUntilStopped() override {}
};

// A sender word holds the sender in the high byte and its instance in the low byte. The queries
// below find 0x0D03 by CanBus instance 3, and also by instance 259 (0x103), of which only the low
// 8 bits count.
constexpr unsigned short cCanBus3 = 0x0D03;
constexpr unsigned short cCanBus4 = 0x0D04;
constexpr unsigned short cPilot = 0x1F00;

class WebFields : public ::testing::Test {
protected:
    WebFields()
    {
        // Two instances of one sender hold different texts for the same field, so a reply shows
        // which instance a query reached. The 0x0131 text carries markup for the escaping checks.
        Store(cCanBus3, 0x0130, "three");
        Store(cCanBus4, 0x0130, "four");
        Store(cCanBus3, 0x0131, "<i>a&b</i>");
        Store(cPilot, 0x1A14, "on");
    }

    void Store(unsigned short sender, unsigned field, const std::string& text)
    {
        // Each call stores one item with a single text element, so each sender and field pair
        // reads back exactly the given text.
        DataItem item(sender, static_cast<eLinkId>(0xE101), nullptr, static_cast<eConfigId>(0));
        item.AddMetaDataElement(static_cast<eFieldId>(field), text, true);
        rig.store.Update(item);
    }

    // The query goes into the failure message, so a wrong found flag names the request that caused
    // it.
    std::string Reply(const std::string& query, bool expectFound = true)
    {
        std::string reply;
        EXPECT_EQ(rig.handler.HandleWebRequest(query, reply), expectFound) << query;
        return reply;
    }

    // The fake clock is in place before the constructor body stores anything. Stored values
    // therefore start at age zero and grow only when a test advances this clock.
    FakeClock clock;
    ScopedFakeClock installed{clock};
    NoStop service;
    // The rig is built without a device-list binding, which is why the device page is not found
    // below.
    WebRouteRig rig{&service, RecordingBus::Keep::Nothing};
};

TEST_F(WebFields, SingleFieldAnswersOneMemberNamedByTheRequest)
{
    const struct {
        const char* query;
        const char* reply;
    } cases[] = {
        {"fieldid=0x1A14", R"({"0x1A14":"on"})"},  // sender 0: any sender
        {"fieldid=0x0130&senderid=CanBus&senderinstance=3", R"({"0x0130":"three"})"},
        {"fieldid=0x0130&senderid=CanBus&senderinstance=4", R"({"0x0130":"four"})"},
        {"fieldid=0x0130&senderid=CanBus&senderinstance=5", R"({"0x0130":"OFF"})"},
        {"fieldid=0x0130&senderid=CanBus", R"({"0x0130":"OFF"})"},  // instance 0
        {"fieldid=304&senderid=nmea2000&senderinstance=3", R"({"304":"three"})"},
        {"fieldid=0460&senderid=CanBus&senderinstance=259", R"({"0460":"three"})"},  // octal; instance low 8 bits
        {"fieldid=0x10130&senderid=CanBus&senderinstance=3", R"({"0x10130":"three"})"},  // 16 bits
        {"fieldid=0x7FFF", R"({"0x7FFF":"OFF"})"},
        {"fieldid=abc", R"({"abc":""})"},
        {"fieldid=", R"({"":""})"},
        {"fieldid=<b>", R"({"\u003cb\u003e":""})"},
        {"fieldid=0x0131&senderid=CanBus&senderinstance=3", R"({"0x0131":"\u003ci\u003ea\u0026b\u003c/i\u003e"})"},
        {"fieldid=0x1A14&version=1", R"({"0x1A14":"on"})"},  // before every route
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Reply(c.query), c.reply);
    }
}

// The text a Fastnet channel value gets from the node that sent it.
std::string NodeChannelText(int channel, unsigned char node, int raw)
{
    // Every argument goes into the text, so the reply shows what the hook was handed: field 0x7005
    // arrives as channel 5, and sender word 0x0B02 as node 2.
    return "node " + std::to_string(node) + " channel " + std::to_string(channel) + " raw " + std::to_string(raw);
}

TEST_F(WebFields, ChannelValueTakesItsTextFromTheNodeThatSentIt)
{
    // The hook is global. The reset at the end still runs after a failed EXPECT, since those do
    // not leave the test.
    ValueTextHooks::SetChannelText(&NodeChannelText);
    DataItem item(static_cast<unsigned short>(0x0B02), static_cast<eLinkId>(0xE101), nullptr,
                  static_cast<eConfigId>(0));
    item.AddIntegerDataElement(static_cast<eFieldId>(0x7005), 42, true);
    rig.store.Update(item);
    const struct {
        const char* query;
        const char* reply;
    } cases[] = {
        // Any sender, and any instance of the Fastnet sender: the element's
        // own node 2, never the 0 or 0xFF of the request.
        {"fieldid=0x7005", R"({"0x7005":"node 2 channel 5 raw 42"})"},
        {"fieldid=0x7005&senderid=Fastnet&senderinstance=255", R"({"0x7005":"node 2 channel 5 raw 42"})"},
        {"fieldid=0x7005&senderid=Fastnet&senderinstance=2", R"({"0x7005":"node 2 channel 5 raw 42"})"},
        {"fieldidjson={\"Fastnet\":[{\"255\":[{\"id\":\"0x7005\",\"da\":\"\"}]}]}",
         R"({"Fastnet":[{"255":[{"id":"0x7005","da":"node 2 channel 5 raw 42"}]}]})"},
        {"fieldidjson={\"Any\":[{\"0\":[{\"id\":\"0x7005\",\"da\":\"\"}]}]}",
         R"({"Any":[{"0":[{"id":"0x7005","da":"node 2 channel 5 raw 42"}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Reply(c.query), c.reply);
    }
    ValueTextHooks::SetChannelText(nullptr);
}

TEST_F(WebFields, ValueOlderThanFiveSecondsReadsOff)
{
    // A value exactly 5000 ms old still reads as stored, and one more millisecond turns it to
    // "OFF". The limit is therefore strictly older than five seconds.
    clock.Advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(Reply("fieldid=0x1A14"), R"({"0x1A14":"on"})");
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Reply("fieldid=0x1A14"), R"({"0x1A14":"OFF"})");
}

TEST_F(WebFields, PagesByCaseInsensitiveName)
{
    // One stored sentence gives the Fastnet page content of its own to compare.
    rig.fastnetLog.StoreSentence({0x01, 0x02, 0x03});
    // This page is built for sender 0, and the CanBus case below expects the same page: the sender
    // key is ignored for "all".
    const std::string values = rig.store.GetHTMLString(static_cast<eSenderId>(0));
    const std::string statistics = rig.store.GetStatisticsString();
    const std::string fastnet = rig.fastnetLog.GetHTMLString();
    // If these two pages were equal, a route that mixed them up would pass unnoticed.
    ASSERT_NE(values, statistics);
    const struct {
        const char* query;
        const std::string& page;
    } cases[] = {
        {"fieldid=all", values},           {"fieldid=ALL", values},
        {"fieldid=aLl&senderid=CanBus", values}, {"fieldid=statistics", statistics},
        {"fieldid=Statistics", statistics}, {"fieldid=fastnet", fastnet},
        {"fieldid=FASTNET", fastnet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Reply(c.query), c.page);
    }
    // The values page escapes outside text.
    EXPECT_EQ(values.find("<i>a"), std::string::npos);
}

// Requests that come together may share one reply only when it reads and
// depends on the page's name alone.
TEST_F(WebFields, OnlyReadingPagesHaveASharedReplyName)
{
    // The key is "fieldid=" plus the lowercased page name, with every other key dropped. An empty
    // key means the reply is never shared.
    const struct {
        const char* query;
        const char* key;
    } cases[] = {
        {"fieldid=all", "fieldid=all"},
        {"fieldid=ALL&senderid=CanBus", "fieldid=all"},
        {"zz=1&fieldid=aLl", "fieldid=all"},
        {"fieldid=statistics", "fieldid=statistics"},
        {"fieldid=Fastnet", "fieldid=fastnet"},
        {"fieldid=candevices", "fieldid=candevices"},
        {"fieldid=nmea", "fieldid=nmea"},
        // Clears the sentence list: each such request acts.
        {"fieldid=nmea&clear=1", ""},
        // Echo their request, and are small.
        {"fieldid=0x1500", ""},
        {"fieldid=all&fieldidjson=1", ""},
        {"fieldidjson=%7B%7D", ""},
        {"version=1", ""},
        {"dbreset=1&fieldid", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rig.handler.SharedReplyKey(c.query), c.key);
    }
}

TEST_F(WebFields, DevicePageIsNotServedWithoutTheDeviceList)
{
    // This rig has no device list, so the route reports not found and leaves the reply empty.
    EXPECT_EQ(Reply("fieldid=candevices", false), "");
}

TEST_F(WebFields, NmeaPageShowsBothPortsEscapedAndClears)
{
    // Sender 12 sits in the high byte and ports 1 and 2 in the low byte: 12 << 8 | 1 is 0x0C01.
    const unsigned short port1 = 12 << 8 | 1;
    const unsigned short port2 = 12 << 8 | 2;
    rig.nmeaLog.StoreSentence(HDT, port1, "$IIHDT,1.0,T*00");
    rig.nmeaLog.StoreSentence(HDT, port2, "$IIHDT,<script>alert(1)</script>*00");

    const std::string page = Reply("fieldid=NMEA");
    EXPECT_EQ(page, rig.nmeaLog.GetHTMLString());
    EXPECT_NE(page.find("$IIHDT,1.0,T*00"), std::string::npos);
    // The second sentence's markup comes back as entities, and no raw script tag survives anywhere
    // on the page.
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);

    // A "clear" key with an empty value still clears; only the key's presence counts.
    const std::string cleared = Reply("fieldid=nmea&clear=");
    EXPECT_EQ(cleared.find("$IIHDT"), std::string::npos);
    // Sentences stored after a clear show up again, so a clear empties the log without stopping
    // it.
    rig.nmeaLog.StoreSentence(HDG, port2, "$IIHDG,after*00");
    const std::string after = Reply("fieldid=nmea");
    EXPECT_NE(after.find("$IIHDG,after*00"), std::string::npos);
    EXPECT_EQ(after.find("$IIHDT"), std::string::npos);
    // Without "clear" nothing is emptied.
    EXPECT_NE(Reply("fieldid=nmea").find("$IIHDG,after*00"), std::string::npos);
}

TEST_F(WebFields, FieldJsonAnswersEveryEntryInTheRequestShape)
{
    // Every "da" is replaced by the field's text, whatever its type, but of duplicate "da" members
    // only the first changes. Empty objects, entries without "da" and unknown members stay where
    // they were. An unknown sender name with a non-numeric instance still finds 0x1A14, which was
    // stored under the pilot sender. Numbers may come back as different text, so the shape check
    // compares them by units in the last place.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"{}", "{}"},
        {" { } ", "{}"},
        {R"({"CanBus":[]})", R"({"CanBus":[]})"},
        {R"({"CanBus":[{"3":[{"id":"0x0130","da":""},{"id":"0x0130","da":5,"da":6}],"4":[{"id":"0x0130","da":null}]}],)"
         R"("Pilot":[{"0":[{"id":"0x1A14","da":{"x":[1]}}]},{}]})",
         R"({"CanBus":[{"3":[{"id":"0x0130","da":"three"},{"id":"0x0130","da":"three","da":6}],"4":[{"id":"0x0130","da":"four"}]}],)"
         R"("Pilot":[{"0":[{"id":"0x1A14","da":"on"}]},{}]})"},
        // An entry without "da" is left as it is; other members are kept.
        {R"({"CanBus":[{"3":[{"id":"0x0130"},{"x":1,"id":"abc","da":"","y":[true]}]}]})",
         R"({"CanBus":[{"3":[{"id":"0x0130"},{"x":1,"id":"abc","da":"","y":[true]}]}]})"},
        {R"({"CanBus":[{"3":[{"id":"0x0131","da":""}],"9":[{"id":"0x7FFF","da":""}]}]})",
         R"({"CanBus":[{"3":[{"id":"0x0131","da":"\u003ci\u003ea\u0026b\u003c/i\u003e"}],"9":[{"id":"0x7FFF","da":"OFF"}]}]})"},
        {R"({"<script>":[{"3":[{"id":"<b>","da":"</b>"}]}]})",
         R"({"\u003cscript\u003e":[{"3":[{"id":"\u003cb\u003e","da":""}]}]})"},
        {R"({"Unknown":[{"x":[{"id":"0x1A14","da":""}]}]})", R"({"Unknown":[{"x":[{"id":"0x1A14","da":"on"}]}]})"},
        // The largest and the smallest doubles, a subnormal among them, are written out.
        {R"({"CanBus":[{"3":[{"id":"0x0130","da":"",)"
         R"("x":[1.7976931348623157e308,-4.9e-324,3.3388444441833246e-310]}]}]})",
         R"({"CanBus":[{"3":[{"id":"0x0130","da":"three",)"
         R"("x":[1.7976931348623157e308,-5e-324,3.3388444441833e-310]}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // fieldidjson is answered before fieldid=all and version, so the extra keys must leave the
        // reply unchanged.
        const std::string reply = Reply("fieldidjson=" + c.request + "&fieldid=all&version=1");
        EXPECT_EQ(reply, c.reply);
        rapidjson::Document request;
        rapidjson::Document parsed;
        request.Parse(c.request.c_str());
        parsed.Parse(reply.c_str());
        ASSERT_FALSE(parsed.HasParseError());
        // Beyond the exact text, the reply must keep the request's structure key by key.
        EXPECT_EQ(JsonShapeDifference(request, parsed), "");
    }
}

TEST_F(WebFields, FieldJsonErrors)
{
    const std::string cNotJson = "Error: Request not in JSON format";
    const std::string cShape = "Error: Unexpected JSON format";
    // Text that fails to parse gives the first error, and parsed JSON of the wrong layout gives
    // the second. 4000 balanced brackets parse and fail only on layout, while one bracket short
    // fails the parse. A number that overflows a double fails the parse wherever it sits, even
    // inside a member the route never reads.
    const struct {
        std::string request;
        const std::string& reply;
    } cases[] = {
        {"", cNotJson},
        {"not json", cNotJson},
        {R"({"CanBus":[]} x)", cNotJson},
        {R"({"CanBus":[)", cNotJson},
        {R"({'CanBus':[]})", cNotJson},
        {"[]", cShape},                                                 // root array
        {"1", cShape},                                                  // root number
        {R"({"CanBus":{}})", cShape},                                   // sender value not an array
        {R"({"CanBus":[[]]})", cShape},                                 // element not an object
        {R"({"CanBus":[{"3":{}}]})", cShape},                           // instance value not an array
        {R"({"CanBus":[{"3":["0x0130"]}]})", cShape},                   // entry not an object
        {R"({"CanBus":[{"3":[{"id":304,"da":""}]}]})", cShape},         // "id" a number
        {R"({"CanBus":[{"3":[{"da":""}]}]})", cShape},                  // no "id"
        {R"({"CanBus":[{"3":[{"id":"1","da":""}]}],"Pilot":1})", cShape},  // after a good sender
        {std::string(4000, '[') + std::string(4000, ']'), cShape},
        {std::string(4000, '[') + std::string(3999, ']'), cNotJson},
        // Numbers beyond a double read as infinity, which JSON cannot write:
        // never a reply cut at the number.
        {R"({"CanBus":[{"3":[{"id":"0x0130","da":"","x":2e308}]}]})", cNotJson},
        {R"({"CanBus":[{"3":[{"id":"0x0130","da":"","x":[8888E306]}]}]})", cNotJson},
        {R"({"CanBus":[{"3":[{"id":"0x0130","da":-1e400}]}]})", cNotJson},
        {R"({"CanBus":[{"3":[{"id":"0x0130","da":""}],"x":[]}],"y":[{"z":[{"id":"1","w":1e999}]}]})", cNotJson},
    };
    for (const auto& c : cases) {
        // Only the first 60 characters are traced, so the 8000-byte cases keep the trace readable.
        SCOPED_TRACE(c.request.substr(0, 60));
        EXPECT_EQ(Reply("fieldidjson=" + c.request), c.reply);
    }
}

TEST(JsonShape, NumbersCompareInUnitsInTheLastPlace)
{
    const double subnormal = 3.3388444441833246e-310;
    // The distance counts representable doubles between the two values. 0 and -0 are 0 apart, and
    // the smallest positive and negative subnormals are 2 apart across zero. Infinity lies one
    // step past the largest finite double, so 1e308 to infinity is the difference of their bit
    // patterns.
    const struct {
        double a, b;
        std::uint64_t apart;
    } cases[] = {
        {1.0, 1.0, 0},
        {0.0, -0.0, 0},
        {1.0, std::nextafter(1.0, 2.0), 1},
        {subnormal, std::nextafter(subnormal, 1.0), 1},  // far below any relative tolerance
        {5e-324, -5e-324, 2},
        {-1.0, std::nextafter(-1.0, -2.0), 1},
        {1e308, std::numeric_limits<double>::infinity(), 0x7FF0000000000000u - 0x7FE1CCF385EBC8A0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(JsonShapeUlpsApart(c.a, c.b), c.apart);
        // The distance must not depend on argument order.
        EXPECT_EQ(JsonShapeUlpsApart(c.b, c.a), c.apart);
    }
    // NaN is never close to anything, itself included.
    EXPECT_EQ(JsonShapeUlpsApart(std::nan(""), std::nan("")), std::numeric_limits<std::uint64_t>::max());
    // At 1.0, a gap of 1e-12 is about 4504 units, far more than the tolerance, so the tolerance
    // counts units and is not relative.
    EXPECT_GT(JsonShapeUlpsApart(1.0, 1.0 + 1e-12), cJsonShapeUlps);
}

TEST_F(WebFields, FieldJsonEchoesDeepValuesInAnEntry)
{
    // The same depth that fails as a whole request is echoed here, inside an entry member that is
    // neither "id" nor "da".
    const std::string deep = std::string(4000, '[') + std::string(4000, ']');
    const std::string request = R"({"CanBus":[{"3":[{"id":"0x0130","da":"","x":)" + deep + "}]}]}";
    EXPECT_EQ(Reply("fieldidjson=" + request), R"({"CanBus":[{"3":[{"id":"0x0130","da":"three","x":)" + deep + "}]}]}");
}

}  // namespace
