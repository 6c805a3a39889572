#pragma once
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

// The CAN driver of tNMEA2000 for tests, benchmarks and fuzz targets: records
// every frame the stack sends, hands it the frames queued as received, and can
// refuse sends or the open. Received frames wait in a fixed ring, so queuing
// allocates nothing; recording can be switched off for the same reason.
class N2kTestDriver : public tNMEA2000 {
public:
    struct Frame {
        unsigned long id = 0;
        // As passed, so a length above 8 shows.
        unsigned char len = 0;
        // The whole 8-byte record: bytes beyond len are what a driver's frame
        // record would still hold.
        std::array<unsigned char, 8> data{};
        bool waitSent = false;

        std::vector<unsigned char> Bytes() const
        {
            return std::vector<unsigned char>(data.begin(), data.begin() + (len < 8 ? len : 8));
        }
    };

    static constexpr size_t ReceiveCapacity = 4096;

    N2kTestDriver() : m_received(ReceiveCapacity) { sent.reserve(256); }

    // Queues one received frame of the given bytes (at most 8 are kept).
    bool Receive(unsigned long id, std::initializer_list<unsigned char> bytes)
    {
        Frame frame;
        frame.id = id;
        frame.len = static_cast<unsigned char>(bytes.size());
        size_t i = 0;
        for (unsigned char byte : bytes) {
            if (i < frame.data.size()) {
                frame.data[i++] = byte;
            }
        }
        return ReceiveRecord(frame);
    }
    bool Receive(unsigned long id, unsigned char len, const unsigned char* bytes)
    {
        Frame frame;
        frame.id = id;
        frame.len = len;
        std::memcpy(frame.data.data(), bytes, len < 8 ? len : 8);
        return ReceiveRecord(frame);
    }
    // Queues a whole record: its length and all 8 bytes, stale ones included.
    bool ReceiveRecord(const Frame& frame)
    {
        const size_t next = (m_receiveWrite + 1) % ReceiveCapacity;
        if (next == m_receiveRead) {
            return false;
        }
        m_received[m_receiveWrite] = frame;
        m_receiveWrite = next;
        return true;
    }
    void Receive(unsigned long id, const std::vector<unsigned char>& bytes)
    {
        Receive(id, static_cast<unsigned char>(bytes.size()), bytes.data());
    }
    void ReceiveAll(unsigned long id, const std::vector<std::vector<unsigned char>>& frames)
    {
        for (const auto& frame : frames) {
            Receive(id, frame);
        }
    }
    // Runs ParseMessages until every queued frame is taken.
    void ParseAll()
    {
        while (ReceivedWaiting() > 0) {
            ParseMessages();
        }
    }
    size_t ReceivedWaiting() const { return (m_receiveWrite + ReceiveCapacity - m_receiveRead) % ReceiveCapacity; }

    bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent) override
    {
        ++sendCalls;
        if (refuseSends) {
            return false;
        }
        ++sentCount;
        if (recordSent) {
            Frame frame;
            frame.id = id;
            frame.len = len;
            std::memcpy(frame.data.data(), buf, len < 8 ? len : 8);
            frame.waitSent = wait_sent;
            sent.push_back(frame);
        }
        return true;
    }
    bool CANOpen() override
    {
        ++openCalls;
        return !refuseOpen;
    }
    // Copies the whole record, as a binding that keeps fixed frame records.
    bool CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* buf) override
    {
        if (m_receiveRead == m_receiveWrite) {
            return false;
        }
        const Frame& frame = m_received[m_receiveRead];
        m_receiveRead = (m_receiveRead + 1) % ReceiveCapacity;
        id = frame.id;
        len = frame.len;
        std::memcpy(buf, frame.data.data(), frame.data.size());
        return true;
    }

    std::vector<Frame> sent;
    bool recordSent = true;
    bool refuseSends = false;
    bool refuseOpen = false;
    unsigned long sentCount = 0;
    unsigned long sendCalls = 0;
    int openCalls = 0;

private:
    std::vector<Frame> m_received;
    size_t m_receiveRead = 0;
    size_t m_receiveWrite = 0;
};

namespace n2ktest {
using Bytes = std::vector<unsigned char>;

// A 29-bit identifier, written out independently of the stack under test.
inline unsigned long CanId(unsigned long priority, unsigned long pgn, unsigned long source,
                           unsigned long destination = 0xff)
{
    const unsigned long pf = (pgn >> 8) & 0xff;
    const unsigned long pgnPart = pf < 240 ? (pgn | destination) : pgn;
    return (priority << 26) | (pgnPart << 8) | source;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Bytes written as hexadecimal pairs separated by blanks: "00 FA FF 7F".
inline Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    std::istringstream in(hex);
    unsigned value;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// A NAME as it travels, little-endian.
inline Bytes NameBytes(uint64_t name)
{
    Bytes bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<unsigned char>(name >> (8 * i)));
    }
    return bytes;
}

// A variable text: length byte (characters + 2), type 1, the characters.
inline Bytes VarStr(const std::string& text)
{
    Bytes bytes = {static_cast<unsigned char>(text.size() + 2), 1};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// A 32-byte product-information text, padded.
inline Bytes ProductText(const std::string& text, unsigned char pad = 0xFF)
{
    Bytes bytes(text.begin(), text.end());
    bytes.resize(32, pad);
    return bytes;
}

// A product-information (126996) payload of another node: version 2101,
// product code 0x1234, model version "V1", certification level and load
// equivalency 1.
inline Bytes ProductInformation(const std::string& model, const std::string& software, const std::string& serial)
{
    return Concat({{0x35, 0x08, 0x34, 0x12},
                   ProductText(model),
                   ProductText(software),
                   ProductText("V1"),
                   ProductText(serial),
                   {0x01, 0x01}});
}

inline tN2kMsg Message(unsigned long pgn, const Bytes& data, unsigned char priority = 6)
{
    tN2kMsg msg;
    msg.SetPGN(pgn);
    msg.Priority = priority;
    msg.AddBuf(data.data(), data.size());
    return msg;
}

// A payload cut into fast-packet frames with sequence number s; lengthByte
// other than -1 replaces the length in frame 0.
inline std::vector<Bytes> FastPacketFrames(const Bytes& payload, unsigned char s = 0, int lengthByte = -1)
{
    std::vector<Bytes> frames;
    Bytes frame = {static_cast<unsigned char>(s << 5),
                   static_cast<unsigned char>(lengthByte < 0 ? payload.size() : lengthByte)};
    size_t at = 0;
    for (unsigned char number = 1;; ++number) {
        for (; at < payload.size() && frame.size() < 8; ++at) {
            frame.push_back(payload[at]);
        }
        frame.resize(8, 0xff);
        frames.push_back(frame);
        if (at >= payload.size()) {
            return frames;
        }
        frame = {static_cast<unsigned char>((s << 5) | number)};
    }
}

// Navigation data (129284) of 34 bytes, five fast-packet frames: great circle,
// true, with this bearing from the origin to the destination (1e-4 rad) and
// destination latitude (1e-7 degrees); the ETA not available.
inline Bytes GreatCircleNavigation(uint16_t bearingOrigin, int32_t latitude)
{
    const auto little = [](uint64_t value, int width) {
        Bytes bytes;
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
        return bytes;
    };
    return Concat({little(1, 1), little(123456, 4), {0xAA}, little(0xFFFFFFFF, 4), little(0xFFFF, 2),
                   little(bearingOrigin, 2), little(10000, 2), little(1, 4), little(2, 4),
                   little(static_cast<uint32_t>(latitude), 4), little(static_cast<uint32_t>(-12500000), 4),
                   little(0x7FFF, 2)});
}

// Two such messages that one encoder sends in turn: A to 14 degrees 38.84 N
// with a bearing of 25.03 degrees, C to 34 S with 150.20. A's frames 0-3 with
// C's frame 4 read 34 degrees 0.39236 minutes S; C's frames 0-1 with A's 2-4
// a bearing of 25.52 degrees.
constexpr uint16_t cNavigationBearingA = 4369;
constexpr int32_t cNavigationLatitudeA = 146473871;
constexpr uint16_t cNavigationBearingC = 26215;
constexpr int32_t cNavigationLatitudeC = -340000000;

// The payload of the fast packet whose frame 0 is sent[first]: its frames
// must follow in order with the same identifier and sequence number. Returns
// an empty payload and leaves next at first when they do not.
inline Bytes SentFastPacket(const std::vector<N2kTestDriver::Frame>& sent, size_t first, size_t& next)
{
    next = first;
    if (first >= sent.size() || sent[first].len != 8 || (sent[first].data[0] & 0x1f) != 0) {
        return {};
    }
    const size_t length = sent[first].data[1];
    Bytes payload(sent[first].data.begin() + 2, sent[first].data.end());
    size_t at = first + 1;
    for (unsigned char number = 1; payload.size() < length; ++number, ++at) {
        if (at >= sent.size() || sent[at].id != sent[first].id || sent[at].len != 8 ||
            sent[at].data[0] != ((sent[first].data[0] & 0xe0) | number)) {
            return {};
        }
        payload.insert(payload.end(), sent[at].data.begin() + 1, sent[at].data.end());
    }
    payload.resize(length);
    next = at;
    return payload;
}
}  // namespace n2ktest

// Records a copy of every message dispatched to it.
class N2kRecordingHandler : public tNMEA2000::tMsgHandler {
public:
    explicit N2kRecordingHandler(tNMEA2000* stack, unsigned long PGN = 0) : tMsgHandler(PGN, stack) {}
    void HandleMsg(const tN2kMsg& N2kMsg) override { messages.push_back(N2kMsg); }
    std::vector<tN2kMsg> messages;
};

// The identity the binding gives the pilot: unique number 1234, function 190,
// class 60, industry group 4, manufacturer code left as it is, mode 2 at 15.
inline void SetPilotIdentity(tNMEA2000& stack)
{
    stack.SetProductInformation("", 0, "Orvane Autopilot", "1.12.9", "OVAP1");
    stack.SetDeviceInformation(1234, 190, 60, 0xffff, 4);
    stack.SetMode(tNMEA2000::N2kModeListenAndNode, 15);
}

// Opens the stack through its 200 ms settling time and lets the 250 ms claim
// period pass, so the node answers and sends from then on. The claim frame
// stays in driver.sent.
inline void OpenAndClaim(N2kTestDriver& driver, FakeClock& clock)
{
    driver.Open();
    clock.Advance(std::chrono::milliseconds(200));
    driver.ParseMessages();
    clock.Advance(std::chrono::milliseconds(250));
}
