// ctest-labels: concurrency
// The web server with the real route table, on loopback in a network
// namespace of each test's own: what a client sees of its own actions.
#include "core/EventLogger.h"
#include "support/HttpClient.h"
#include "support/NetworkNamespace.h"
#include "support/NoServiceStop.h"
#include "support/WebRouteRig.h"
#include "web/WebSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr unsigned cAdjustDemandField = 0x1A1C;
const std::string cEmptyOk = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n";

std::string Ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/html\r\n\r\n" + body;
}

std::string Ask(const std::string& query)
{
    return HttpClient::Exchange("GET /?" + query + " HTTP/1.0\r\n\r\n");
}

class WebRoutesOnLoopback : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        EventLogger::GetInstance();
        // Made inside the namespace, with whatever threads it starts.
        m_rig = std::make_unique<WebRouteRig>(&m_service);
    }
    void TearDown() override
    {
        m_server.reset();
        m_rig.reset();
    }

    void Start(WebServerLimits limits)
    {
        auto listener = std::make_unique<WebListener>();
        ASSERT_TRUE(listener->IsListening());
        m_server = std::make_unique<WebSocket>(&m_rig->handler, std::move(listener), limits);
        ASSERT_TRUE(m_server->StartThread());
    }

    NoServiceStop m_service;
    std::unique_ptr<WebRouteRig> m_rig;
    std::unique_ptr<WebSocket> m_server;
};

// One client reads the NMEA page; another clears it and at once reads it
// again: that second page is the cleared one, not the first client's copy.
TEST_F(WebRoutesOnLoopback, NmeaPageAskedRightAfterClearingItIsTheClearedOne)
{
    constexpr unsigned short cPort1 = 12 << 8 | 1;
    WebServerLimits limits;
    // The first client's copy is still shared however slow the machine.
    limits.sharedReplyMs = 60000;
    constexpr int cRounds = 20;
    int stale = 0;
    for (int round = 0; round < cRounds; ++round) {
        SCOPED_TRACE(round);
        // A server of the round's own: the first page is built in the round.
        Start(limits);
        const std::string row = "$IIHDT," + std::to_string(round) + ".0,T*00";
        m_rig->nmeaLog.StoreSentence(HDT, cPort1, row);
        const std::string first = Ask("fieldid=nmea");
        ASSERT_NE(first.find(row), std::string::npos) << first;
        const std::string clearing = Ask("fieldid=nmea&clear=1");
        const std::string cleared = m_rig->nmeaLog.GetHTMLString();
        ASSERT_EQ(cleared.find(row), std::string::npos);
        EXPECT_EQ(clearing, Ok(cleared));
        const std::string after = Ask("fieldid=nmea");
        stale += after == Ok(cleared) ? 0 : 1;
        m_server.reset();
    }
    EXPECT_EQ(stale, 0) << "rounds of " << cRounds << " that got the page from before the clear";
}

// With no room for any reply, a query that acts is carried out once and
// answered as usual; one that only reads is refused before it is sent.
TEST_F(WebRoutesOnLoopback, QueriesThatActAreAnsweredWhenNoReplyCanBeHeld)
{
    WebServerLimits limits;
    // As when clients that never read the largest page hold all there is.
    limits.maxHeldReplyBytes = 0;
    Start(limits);
    constexpr int cAdjusts = 20;
    int answered = 0;
    int busy = 0;
    for (int i = 0; i < cAdjusts; ++i) {
        const std::string reply = Ask("adjustdemand=10");
        answered += reply == cEmptyOk ? 1 : 0;
        busy += reply == WebSocket::cBusyReply ? 1 : 0;
    }
    EXPECT_EQ(m_rig->bus.IntegerValues(cAdjustDemandField), std::vector<int>(cAdjusts, 10)) << "each once";
    EXPECT_EQ(answered, cAdjusts);
    EXPECT_EQ(busy, 0) << "refused after they were carried out";

    const struct {
        const char* query;
        std::string reply;
    } cases[] = {
        {"alarms=ack", cEmptyOk},
        {"alarmtest=1", cEmptyOk},
        {"pilotengage=0", cEmptyOk},
        {"databaseupdated=autopilot", cEmptyOk},
        {"version=1", WebSocket::cBusyReply},
        {"alarms=request", WebSocket::cBusyReply},
        {"fieldid=nmea", WebSocket::cBusyReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Ask(c.query), c.reply);
    }

    // An acting page: emptied, and the emptied page sent.
    const std::string row = "$IIHDT,1.0,T*00";
    m_rig->nmeaLog.StoreSentence(HDT, 12 << 8 | 1, row);
    const std::string clearing = Ask("fieldid=nmea&clear=1");
    const std::string cleared = m_rig->nmeaLog.GetHTMLString();
    EXPECT_EQ(cleared.find(row), std::string::npos);
    EXPECT_EQ(clearing, Ok(cleared));
}

}  // namespace
