// The diagnostic pages as a browser builds them: the real web server, in a
// private network namespace on loopback port 8081, serves the values,
// statistics, NMEA 2000 device, NMEA 0183 and Fastnet pages from a data
// store, device list and traffic logs whose outside texts all carry markup;
// headless chromium loads each page once and its DOM must hold no element
// made from that markup, while the markup shows as text.
//
// Exit status 77 (skipped): no chromium on PATH, or no right to make a
// network namespace. With OVPILOT_PAGE_SCREENSHOTS naming a folder, a
// screenshot of each page is written there too.
#include "core/DataItem.h"
#include "core/IServiceStop.h"
#include "core/NmeaSentenceTypes.h"
#include "support/N2kBindingRig.h"
#include "support/NetworkNamespace.h"
#include "support/RunProgram.h"
#include "support/TemporaryTestHome.h"
#include "support/WebRouteRig.h"
#include "web/IWebRequestHandler.h"
#include "web/WebListener.h"
#include "web/WebSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using n2ktest::ProductInformation;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int cSkipped = 77;
// Each browser run is ended after this; a page loads in a few seconds.
const char* const cBrowserSeconds = "60";

// Every injected element carries this attribute, so that one parsed from
// outside text shows in the DOM as a tag holding it.
const char* const cMarker = "data-inj";

class NoStop final : public IServiceStop {
public:
    void RequestStop() override {}
    void WaitUntilStopped() override {}
};

constexpr uint64_t cNameD = 0xD0D0000000000007ULL;
const n2ktest::Bytes cHeading = {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD};

// The routes, with `refresh` run as each request comes in, before it is
// handled: the fixtures are then as old when a page is built as on an idle
// machine, however long a loaded browser takes to ask for it.
class RefreshedRoutes final : public IWebRequestHandler {
public:
    RefreshedRoutes(IWebRequestHandler* routes, std::function<void()> refresh)
        : m_routes(routes), m_refresh(std::move(refresh))
    {
    }
    bool HandleWebRequest(std::string query, std::string& reply) override
    {
        m_refresh();
        return m_routes->HandleWebRequest(std::move(query), reply);
    }
    std::string SharedReplyKey(const std::string& query) override { return m_routes->SharedReplyKey(query); }
    bool Acts(const std::string& query) override { return m_routes->Acts(query); }
    WebRequestEffect EffectOf(const std::string& query) override { return m_routes->EffectOf(query); }

private:
    IWebRequestHandler* m_routes;
    std::function<void()> m_refresh;
};

// The server and what its pages show, built once for the program.
class PageServer {
public:
    PageServer()
    {
        HearDevices();
        routes = std::make_unique<WebRouteRig>(&service, RecordingBus::Keep::Nothing, n2k.binding.get());
        FillLogs();
        Refresh();
        refreshed = std::make_unique<RefreshedRoutes>(&routes->handler, [this] { Refresh(); });
        auto listener = std::make_unique<WebListener>();
        listening = listener->IsListening();
        server = std::make_unique<WebSocket>(refreshed.get(), std::move(listener));
        started = listening && server->StartThread();
    }
    ~PageServer()
    {
        server.reset();
        routes.reset();
    }

    // Values, board versions and devices age: stored or heard again as each
    // page is asked for (on the server's thread), all but the device meant to
    // be two minutes old.
    void Refresh()
    {
        n2k.ReceiveMessage(127250, 10, cHeading);
        n2k.Claim(40, cNameD);
        constexpr unsigned short cCanBus3 = 0x0D03;
        constexpr unsigned short cBoard = 12 << 8 | 1;
        constexpr unsigned short cDisplay = 6 << 8 | 2;
        StoreText(cCanBus3, 0x0130, "<b data-inj>bold</b>");
        StoreText(cCanBus3, 0x0131, "<script data-inj>document.title='x'</script>");
        StoreText(cCanBus3, 0x0132, "<img data-inj src=x onerror=alert(1)>");
        for (const unsigned short sender : {cBoard, cDisplay}) {
            StoreText(sender, 0xFF00, "<b data-inj>1.0</b>");
            StoreText(sender, 0x5132, "<i data-inj>boot</i>");
            StoreInteger(sender, 0x5120, 3600);
            StoreInteger(sender, 0x5100, 10);
        }
        routes->devices.SetSerial(cDisplay, "<u data-inj>serial</u>");
        routes->devices.SetAddress(cDisplay, "<s data-inj>10.0.0.1</s>");
    }

    NoStop service;
    // The binding's stack opens and claims on this rig's fake clock.
    n2ktest::N2kBindingRig n2k;
    std::unique_ptr<WebRouteRig> routes;
    std::unique_ptr<RefreshedRoutes> refreshed;
    std::unique_ptr<WebSocket> server;
    bool listening = false;
    bool started = false;

private:
    void HearDevices()
    {
        // Bring the fake clock near the real one and let the devices speak
        // there; the real clock then takes over for the server, so one device
        // is two minutes old (red) and the others about a second.
        const auto realSteady = std::chrono::steady_clock::now().time_since_epoch();
        n2k.clock.Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
            realSteady - n2k.clock.SteadyNow().time_since_epoch() - seconds(120)));
        n2k.clock.SetSystem(std::chrono::system_clock::now() - seconds(120));
        Device(20, 0xB0B00000000ABCDEULL, ProductInformation("Depth <b data-inj>", "4.2", "B-20"));
        n2k.ReceiveMessage(127250, 20, cHeading);

        n2k.clock.Advance(seconds(119));
        Device(10, 0xA0A0000000012345ULL,
               ProductInformation("<b data-inj>Model</b>", "<u data-inj>2.0</u>", "<i data-inj>S1</i>"));
        n2k.ReceiveMessage(127250, 10, cHeading);
        n2k.ReceiveMessage(127258, 10, {1, 2, 3, 4, 5, 6, 7, 8});
        n2k.ReceiveMessage(127488, 10, {1, 2, 3, 4, 5, 6, 7, 8});
        // Only network-management PGNs: no PGN row.
        Device(40, cNameD,
               ProductInformation("<script data-inj>x()</script>", "<img data-inj src=x>", "<s data-inj>7</s>"));
        Clock::Set(nullptr);
    }

    void Device(uint8_t source, uint64_t name, const n2ktest::Bytes& productInformation)
    {
        n2k.Claim(source, name);
        n2k.ReceiveMessage(126996, source, productInformation, 6);
    }

    void FillLogs()
    {
        const unsigned short port1 = 12 << 8 | 1;
        const unsigned short port2 = 12 << 8 | 2;
        routes->nmeaLog.StoreSentence(HDT, port1, "$IIHDT,<b data-inj>1.0</b>,T*00");
        routes->nmeaLog.StoreSentence(HDG, port2, "$IIHDG,<script data-inj>alert(1)</script>*00");
        const std::string frame = "<b data-inj>";
        routes->fastnetLog.StoreSentence(std::vector<unsigned char>(frame.begin(), frame.end()));
    }

    void StoreText(unsigned short sender, unsigned field, const std::string& text)
    {
        DataItem item(sender, static_cast<eLinkId>(0xE101), nullptr, static_cast<eConfigId>(0));
        item.AddMetaDataElement(static_cast<eFieldId>(field), text, true);
        routes->store.Update(item);
    }

    void StoreInteger(unsigned short sender, unsigned field, int value)
    {
        DataItem item(sender, static_cast<eLinkId>(0xE101), nullptr, static_cast<eConfigId>(0));
        item.AddIntegerDataElement(static_cast<eFieldId>(field), value, true);
        routes->store.Update(item);
    }
};

PageServer* g_server = nullptr;
std::string g_browser;
std::string g_scratch;

std::string FindOnPath(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(at, end - at);
        for (const std::string& name : names) {
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        at = end + 1;
    }
    return "";
}

// One bounded browser run on a page; `what` is "--dump-dom" or "--screenshot=FILE".
ProgramResult Browse(const std::string& page, const std::string& what)
{
    std::vector<std::string> argv{"timeout", "--kill-after=5", cBrowserSeconds, g_browser, "--headless",
                                  "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                                  "--user-data-dir=" + g_scratch + "/browser-" + page, "--window-size=1400,900",
                                  "--hide-scrollbars", "--log-level=3", what};
    if (geteuid() == 0) {
        argv.push_back("--no-sandbox");
    }
    argv.push_back("http://127.0.0.1:8081/?fieldid=" + page);
    return RunProgram(argv, false);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Tags of the serialised DOM that hold the marker. Text never holds a bare
// '<' there: the serialiser writes it as &lt;.
std::vector<std::string> InjectedElements(const std::string& dom)
{
    std::vector<std::string> found;
    const std::string lower = Lower(dom);
    for (std::size_t open = lower.find('<'); open != std::string::npos; open = lower.find('<', open + 1)) {
        const std::size_t close = lower.find('>', open);
        const std::string tag = lower.substr(open, close == std::string::npos ? std::string::npos : close - open + 1);
        if (tag.find(cMarker) != std::string::npos) {
            found.push_back(tag);
        }
    }
    return found;
}

struct PageCase {
    const char* page;
    // Text of the page's fixtures as the DOM serialises it, to show they
    // were on the page.
    const char* shownAsText;
};

class PageRendering : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageRendering, HoldsNoElementFromOutsideText)
{
    ASSERT_NE(g_server, nullptr);
    ASSERT_TRUE(g_server->listening);
    ASSERT_TRUE(g_server->started);
    const PageCase& c = GetParam();

    const ProgramResult dump = Browse(c.page, "--dump-dom");
    ASSERT_TRUE(dump.started) << dump.output;
    ASSERT_EQ(dump.status, 0) << "browser failed or timed out";
    EXPECT_NE(Lower(dump.output).find("<table"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find(c.shownAsText), std::string::npos) << dump.output;
    std::string injected;
    for (const std::string& tag : InjectedElements(dump.output)) {
        injected += tag + " ";
    }
    EXPECT_EQ(injected, "");

    if (const char* folder = std::getenv("OVPILOT_PAGE_SCREENSHOTS")) {
        const ProgramResult shot = Browse(c.page, std::string("--screenshot=") + folder + "/" + c.page + ".png");
        EXPECT_EQ(shot.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageRendering,
    ::testing::Values(PageCase{"all", "&lt;b data-inj&gt;bold&lt;/b&gt;"},
                      PageCase{"statistics", "&lt;U DATA-INJ&gt;SERIAL&lt;/U&gt;"},
                      PageCase{"candevices", "&lt;b data-inj&gt;Model&lt;/b&gt;"},
                      PageCase{"nmea", "&lt;script data-inj&gt;alert(1)&lt;/script&gt;"},
                      PageCase{"fastnet", "3C 62 20 64 61 -- 74 61 2D 69 6E 6A 3E"}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.page); });

}  // namespace

int main(int argc, char** argv)
{
    const TemporaryTestHome home;
    if (!home.Made()) {
        return 2;
    }
    g_scratch = home.Base();
    g_browser = FindOnPath({"chromium", "chromium-browser"});
    if (g_browser.empty()) {
        std::printf("skipped: no chromium on PATH\n");
        return cSkipped;
    }
    // Before any thread starts: every thread of the server and every browser
    // started from here share the namespace.
    const NetworkNamespace::Entry entry = NetworkNamespace::Enter();
    if (entry.outcome == NetworkNamespace::Entry::Outcome::NotPermitted) {
        std::printf("skipped: %s\n", entry.reason.c_str());
        return cSkipped;
    }
    if (entry.outcome != NetworkNamespace::Entry::Outcome::Entered) {
        std::printf("no private network namespace: %s\n", entry.reason.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        PageServer server;
        g_server = &server;
        result = RUN_ALL_TESTS();
        g_server = nullptr;
    }
    return result;
}
