// libFuzzer target for the NMEA 2000 stack's frame layer and node. The input
// is a script of received frames, 14 bytes each (missing bytes read as 0):
//   identifier   4 bytes, little-endian (29 bits kept)
//   control      1 byte: bits 0-3 the frame length 0..15 as the driver hands
//                it over, bit 4 set makes the driver refuse sends from then
//                on, bit 5 clear lets it accept them again
//   data         8 bytes, the driver's whole frame record (stale beyond the
//                length)
//   advance      1 byte, milliseconds the fake clock moves before the frame
// Each frame goes through the test driver into ParseMessages, with the pilot's
// identity in node mode, so the open sequence, claim, requests, commanded
// address and reassembly all run on it. A handler for every PGN checks each
// dispatched message, runs the product and configuration readers on it and
// sends some messages back from within the dispatch. Checked: every dispatched
// message has 0 <= DataLen <= 223, every text read is terminated within its
// buffer, and every sent frame has at most 8 bytes.
#include "fuzz/FuzzCheck.h"
#include "nmea2000/stack/N2kNetworkMessages.h"
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t RecordSize = 14;

bool Terminated(const char* buf, size_t size)
{
    return std::memchr(buf, 0, size) != nullptr;
}

class CheckingHandler : public tNMEA2000::tMsgHandler {
public:
    explicit CheckingHandler(tNMEA2000* stack) : tMsgHandler(0, stack) {}

    void HandleMsg(const tN2kMsg& N2kMsg) override
    {
        FUZZ_CHECK(N2kMsg.DataLen >= 0 && N2kMsg.DataLen <= tN2kMsg::MaxDataLen);
        unsigned sum = 0;
        for (int i = 0; i < N2kMsg.DataLen; ++i) {
            sum += N2kMsg.Data[i];
        }
        ReadTexts(N2kMsg);
        // Messages whose bytes sum to an odd number are sent back from within
        // the dispatch, some as device 0 and some with their own source.
        if (N2kMsg.DataLen > 0 && (sum & 1) != 0) {
            tN2kMsg echo = N2kMsg;
            GetNMEA2000()->SendMsg(echo, (sum & 2) != 0 ? -1 : 0);
        }
    }

private:
    static void ReadTexts(const tN2kMsg& N2kMsg)
    {
        uint16_t version;
        uint16_t code;
        char modelID[33];
        char swCode[33];
        char modelVersion[9];
        char serialCode[1];
        unsigned char certification;
        unsigned char load;
        if (ParseN2kPGN126996(N2kMsg, version, code, sizeof modelID, modelID, sizeof swCode, swCode,
                              sizeof modelVersion, modelVersion, sizeof serialCode, serialCode, certification,
                              load)) {
            FUZZ_CHECK(Terminated(modelID, sizeof modelID));
            FUZZ_CHECK(Terminated(swCode, sizeof swCode));
            FUZZ_CHECK(Terminated(modelVersion, sizeof modelVersion));
            FUZZ_CHECK(Terminated(serialCode, sizeof serialCode));
        }
        char manufacturer[71];
        char description1[5];
        char description2[71];
        size_t manufacturerSize = sizeof manufacturer;
        size_t description1Size = sizeof description1;
        size_t description2Size = sizeof description2;
        if (ParseN2kPGN126998(N2kMsg, manufacturerSize, manufacturer, description1Size, description1,
                              description2Size, description2)) {
            FUZZ_CHECK(Terminated(manufacturer, sizeof manufacturer));
            FUZZ_CHECK(Terminated(description1, sizeof description1));
            FUZZ_CHECK(Terminated(description2, sizeof description2));
            FUZZ_CHECK(manufacturerSize <= tN2kMsg::MaxDataLen && description1Size <= tN2kMsg::MaxDataLen &&
                       description2Size <= tN2kMsg::MaxDataLen);
        }
    }
};

uint64_t Take(const uint8_t* data, size_t size, size_t& at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i, ++at) {
        value |= static_cast<uint64_t>(at < size ? data[at] : 0) << (8 * i);
    }
    return value;
}

void CheckSent(N2kTestDriver& driver)
{
    for (const N2kTestDriver::Frame& frame : driver.sent) {
        FUZZ_CHECK(frame.len <= 8);
        FUZZ_CHECK(frame.id <= 0x1FFFFFFF && (frame.id & (1ul << 25)) == 0);
    }
    driver.sent.clear();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    SetPilotIdentity(driver);
    CheckingHandler handler(&driver);
    driver.Open();
    CheckSent(driver);

    for (size_t at = 0; at < size;) {
        N2kTestDriver::Frame frame;
        frame.id = static_cast<unsigned long>(Take(data, size, at, 4) & 0x1FFFFFFF);
        const unsigned control = static_cast<unsigned>(Take(data, size, at, 1));
        frame.len = static_cast<unsigned char>(control & 0x0F);
        if ((control & 0x10) != 0) {
            driver.refuseSends = true;
        } else if ((control & 0x20) == 0) {
            driver.refuseSends = false;
        }
        for (unsigned char& byte : frame.data) {
            byte = static_cast<unsigned char>(Take(data, size, at, 1));
        }
        clock.Advance(std::chrono::milliseconds(Take(data, size, at, 1)));
        driver.ReceiveRecord(frame);
        driver.ParseMessages();
        CheckSent(driver);
    }
    return 0;
}
