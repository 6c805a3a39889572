// libFuzzer target for the whole NMEA 2000 receive path: items on the CAN
// link, built from the input, go through the binding into the stack, the
// device list and the receive handler, with a recording bus and senders.
// The input is a script of 6-byte records (missing bytes read as 0):
//   control  1 byte: bits 0-2 pick the element: 0 identifier, 1 length,
//            2 data bytes 0-3, 3 data bytes 4-7, 4 another integer field,
//            5 a raw element, 6 ends the item (it is delivered), 7 ends
//            it as the board reader passes it after a loss (the item itself
//            through the bound too): with bit 31 of the value set, the
//            bound dropped a packet of frames with the value's low 29 bits
//            as identifier; else with bit 30 set, packets were lost at the
//            reader's socket; else with bit 29 set, the reader threw a packet
//            away, or with bit 28 set replaced its sockets (bit 27: with
//            datagrams read off the old ones, bit 26: with more closed
//            unread, uncounted); else the bound dropped unknown frames;
//            bits 3-7 the milliseconds the fake clock moves first
//   value    4 bytes, little-endian, the element's integer (any sign)
//   spare    1 byte, the raw element's length
// Checked: every published item carries elements and comes from the CAN bus
// sender; every sent packet is one frame of at most 8 bytes; the class-wide
// tables stay within their bounds; no kind lists NAME 0. And against a model:
// a second handler behind the receive handler reads each completed message
// from its bytes by the field layouts (little-endian, raw x resolution, N/A
// as all ones or the largest signed value, a field cut by the end N/A) and
// works out what must be published: nothing for a message that fails its
// PGN's condition (a GNSS position that fails records no position kind
// either), otherwise exactly those fields, scaled and signed as received: at
// its N/A code a field passed on as decoded goes out unset (never a number),
// one added only when present is left out; nothing from addresses 254
// and 255; no message from 255 and none but a claim or a
// request for claims from 254 reaches a handler, and nothing is sent addressed
// to 254. And the frames: each fast packet the stack completes is the bytes of
// its frames as the binding handed them over, from frame 0 to the one that
// completed it, every one of them 8 bytes long but the last, and all of them
// after the last loss of its source and PGN (a loss of unknown frames is one
// of every source and PGN). And each frame of a single-frame PGN that the
// stack takes once open (200 ms after the binding is built), from a source
// below 254, is handled as that frame's message before the stack takes the
// next, whatever fast packets are in progress. And each item's frames: its
// fields 0x6001, 0x6002, 0x6010 and 0x6011 (the others and raw elements
// aside), taken four at a time in the order they came, must each be the four
// once with a length of 0 to 8; then the stack takes only frames made of
// them, in order (some may be let go unread where the stack could not take
// them), and otherwise none of them and no fast packet begun before it is
// completed after it.
#include "core/CanReceiveBound.h"
#include "core/Clock.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/N2KAddressLookup.h"
#include "fuzz/FuzzCheck.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "tests/support/DecodedPacket.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FixedOffsetTimeSync.h"
#include "tests/support/RecordingBus.h"
#include "tests/support/RecordingSenderFactory.h"
#include "sensors/Variation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {
constexpr size_t RecordSize = 6;
const uint16_t kFields[] = {0x6001, 0x6002, 0x6010, 0x6011, 0x6003};

uint32_t Take(const uint8_t* data, size_t size, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= static_cast<uint32_t>(at + i < size ? data[at + i] : 0) << (8 * i);
    }
    return value;
}
constexpr double cDeg = 180.0 / M_PI;
constexpr double cKnots = 1.943784;
// Magnetic = true - variation; not 0, so that the two cannot be swapped unseen.
constexpr double cVariation = 3.0;
constexpr double cUnset = NAN;

// How a published value is compared with the model's.
enum class Kind { Plain, Bearing, Signed };  // as is; in [0, 360); in (-180, 180]

struct Expected {
    double value;
    Kind kind;
};
using Expectation = std::map<unsigned, Expected>;

double In360(double degrees)
{
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0.0) {
        wrapped += 360.0;
    }
    return wrapped >= 360.0 ? 0.0 : wrapped;
}

// The message's fields read in layout order from its bytes, each at its place
// in the layout: a field that does not lie wholly within the data is N/A.
class Fields {
public:
    explicit Fields(const tN2kMsg& message) : m_message(message) {}

    // Unsigned, all ones N/A; false when N/A or beyond the data.
    bool U(int width, double resolution, double& value)
    {
        uint64_t raw = 0;
        if (!Take(width, raw)) {
            return false;
        }
        value = static_cast<double>(raw) * resolution;
        return raw != AllOnes(width);
    }
    // Signed, the largest positive value N/A.
    bool S(int width, double resolution, double& value)
    {
        uint64_t raw = 0;
        if (!Take(width, raw)) {
            return false;
        }
        const int bits = 8 * width;
        int64_t signedRaw = static_cast<int64_t>(raw);
        if (bits < 64 && (raw >> (bits - 1)) != 0) {
            signedRaw -= static_cast<int64_t>(1ULL << (bits - 1)) * 2;
        }
        value = static_cast<double>(signedRaw) * resolution;
        return raw != (AllOnes(width) >> 1);
    }
    // A raw integer; beyond the data every bit is set.
    uint64_t Int(int width)
    {
        uint64_t raw = 0;
        return Take(width, raw) ? raw : AllOnes(width);
    }
    void Skip(int width) { Int(width); }

private:
    static uint64_t AllOnes(int width) { return width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1; }
    bool Take(int width, uint64_t& raw)
    {
        const int at = m_at;
        m_at += width;
        if (at + width > m_message.DataLen) {
            return false;
        }
        raw = 0;
        for (int i = 0; i < width; ++i) {
            raw |= static_cast<uint64_t>(m_message.Data[at + i]) << (8 * i);
        }
        return true;
    }

    const tN2kMsg& m_message;
    int m_at = 0;
};

// True and magnetic of one bearing: which of the two was received, and the
// other from the variation.
void AddBearingPair(Expectation& out, unsigned trueField, unsigned magneticField, double degrees, bool magnetic)
{
    if (magnetic) {
        out[magneticField] = {In360(degrees), Kind::Bearing};
        out[trueField] = {In360(degrees + cVariation), Kind::Bearing};
    } else {
        out[trueField] = {In360(degrees), Kind::Bearing};
        out[magneticField] = {In360(degrees - cVariation), Kind::Bearing};
    }
}

// What the handler must publish for this message, by its PGN's layout:
// nothing when the message fails its PGN's condition; otherwise a field at
// its N/A code (or cut by the end) is published unset where it is passed on
// as decoded, so that it replaces the sender's older value, and left out
// where it is added only when present, so that the older value stands.
Expectation Model(const tN2kMsg& m, double timeOfDaySeconds)
{
    Expectation out;
    Fields f(m);
    double a = 0, b = 0, c = 0;
    const Expected unset = {cUnset, Kind::Plain};
    const auto plain = [&unset](bool have, double value) { return have ? Expected{value, Kind::Plain} : unset; };
    switch (m.PGN) {
    case 126992: {
        f.Skip(1);
        const unsigned source = f.Int(1) & 0x0F;
        const uint64_t date = f.Int(2);
        const bool haveTime = f.U(4, 0.0001, a);
        if (source != 2 && haveTime) {
            out[0x1147] = plain(date != 0xFFFF, date * 86400.0 + a);
            out[0x1146] = out[0x1147];
        }
        break;
    }
    case 127245: {
        f.Skip(1);
        f.Skip(1);
        f.S(2, 0.0001, a);
        if (f.S(2, 0.0001, a)) {
            out[0x711] = {a * cDeg, Kind::Signed};
        }
        break;
    }
    case 127250: {
        f.Skip(1);
        const bool haveHeading = f.U(2, 0.0001, a);
        const bool haveDeviation = f.S(2, 0.0001, b);
        const bool haveVariation = f.S(2, 0.0001, c);
        const unsigned reference = f.Int(1) & 3;
        if (!haveHeading || a > 2 * M_PI) {
            break;
        }
        double degrees = a * cDeg;
        if (haveDeviation) {
            degrees += b * cDeg;
            out[0x503] = {b * cDeg, Kind::Plain};
        }
        if (haveVariation) {
            out[0x502] = {c * cDeg, Kind::Plain};
        }
        if (reference <= 1) {
            AddBearingPair(out, 0x500, 0x501, degrees, reference == 1);
        }
        break;
    }
    case 127251: {
        f.Skip(1);
        if (f.S(4, 3.125e-8, a)) {
            out[0x520] = {a * cDeg, Kind::Plain};
        }
        break;
    }
    case 127257: {
        f.Skip(1);
        const bool haveYaw = f.S(2, 0.0001, a);
        const bool havePitch = f.S(2, 0.0001, b);
        const bool haveRoll = f.S(2, 0.0001, c);
        if (haveYaw) {
            out[0x747] = {a * cDeg, Kind::Plain};
        }
        if (havePitch) {
            out[0x722] = {b * cDeg, Kind::Signed};
        }
        if (haveRoll) {
            out[0x710] = {c * cDeg, Kind::Signed};
        }
        break;
    }
    case 128259: {
        f.Skip(1);
        const bool haveWater = f.U(2, 0.01, a);
        f.U(2, 0.01, b);
        const unsigned type = f.Int(1) & 0x0F;
        if (haveWater && (type == 0 || type >= 5)) {
            out[0x203] = {a, Kind::Plain};
            out[0x202] = {a * cKnots, Kind::Plain};
        }
        break;
    }
    case 128267: {
        f.Skip(1);
        const bool haveDepth = f.U(4, 0.01, a);
        out[0x404] = {f.S(2, 0.001, b) ? b : 0.0, Kind::Plain};
        if (haveDepth) {
            out[0x401] = {a, Kind::Plain};
        }
        break;
    }
    case 129025: {
        const bool haveLatitude = f.S(4, 1e-7, a);
        if (f.S(4, 1e-7, b) && haveLatitude) {
            out[0x100] = {a, Kind::Plain};
            out[0x101] = {b, Kind::Plain};
        }
        break;
    }
    case 129026: {
        f.Skip(1);
        const unsigned reference = f.Int(1) & 3;
        const bool haveCourse = f.U(2, 0.0001, a);
        const bool haveSpeed = f.U(2, 0.01, b);
        if (haveCourse && reference <= 1) {
            AddBearingPair(out, 0x104, 0x105, a * cDeg, reference == 1);
        } else if (haveCourse) {
            out[0x104] = unset;
            out[0x105] = unset;
        }
        if (haveSpeed) {
            out[0x103] = {b * cKnots, Kind::Plain};
        }
        break;
    }
    case 129029: {
        f.Skip(1);
        f.Skip(2);
        double seconds = 0, latitude = 0, longitude = 0, altitude = 0, hdop = 0, pdop = 0, separation = 0;
        const bool haveSeconds = f.U(4, 0.0001, seconds);
        const bool haveLatitude = f.S(8, 1e-16, latitude);
        const bool haveLongitude = f.S(8, 1e-16, longitude);
        const bool haveAltitude = f.S(8, 1e-6, altitude);
        const unsigned typeAndMethod = f.Int(1) & 0xFF;
        const unsigned integrity = f.Int(1) & 3;
        const unsigned satellites = f.Int(1) & 0xFF;
        const bool haveHdop = f.S(2, 0.01, hdop);
        const bool havePdop = f.S(2, 0.01, pdop);
        const bool haveSeparation = f.S(4, 0.01, separation);
        const unsigned stations = f.Int(1) & 0xFF;
        if (!haveLatitude || !haveLongitude || integrity >= 2) {
            break;
        }
        const auto code = [&plain](unsigned value, unsigned notAvailable) {
            return plain(value != notAvailable, double(value));
        };
        out[0x100] = {latitude, Kind::Plain};
        out[0x101] = {longitude, Kind::Plain};
        out[0x106] = plain(haveSeconds, std::trunc(seconds));
        out[0x142] = plain(haveAltitude, altitude);
        out[0x143] = code(typeAndMethod & 0x0F, 0x0F);
        out[0x144] = code(typeAndMethod >> 4, 0x0F);
        out[0x145] = {double(integrity), Kind::Plain};
        out[0x146] = code(satellites, 0xFF);
        out[0x102] = plain(haveHdop, hdop);
        out[0x147] = plain(havePdop, pdop);
        out[0x148] = plain(haveSeparation, separation);
        out[0x149] = code(stations, 0xFF);
        // Without a station in the message (counts 0 and 255) it is not available.
        const auto station = stations >= 1 && stations <= 254 ? static_cast<unsigned>(f.Int(2)) : 0xFFFFu;
        out[0x14a] = code(station & 0x0F, 0x0F);
        out[0x14b] = code(station >> 4, 0x0FFF);
        break;
    }
    case 129033: {
        const uint64_t date = f.Int(2);
        f.U(4, 0.0001, a);
        out[0x125] = plain(date != 0xFFFF, double(date));
        const bool haveOffset = f.S(2, 1.0, b);
        out[0x126] = plain(haveOffset, b);
        break;
    }
    case 129283: {
        f.Skip(1);
        f.Skip(1);
        if (f.S(4, 0.01, a)) {
            out[0x120] = {a, Kind::Plain};
        }
        break;
    }
    case 129284: {
        f.Skip(1);
        double distance = 0, eta = 0, origin = 0, position = 0, latitude = 0, longitude = 0, closing = 0;
        const bool haveDistance = f.U(4, 0.01, distance);
        const unsigned flags = f.Int(1) & 0xFF;
        const bool haveEta = f.U(4, 0.0001, eta);
        const uint64_t date = f.Int(2);
        const bool haveOrigin = f.U(2, 0.0001, origin);
        const bool havePosition = f.U(2, 0.0001, position);
        f.Skip(4);
        f.Skip(4);
        const bool haveLatitude = f.S(4, 1e-7, latitude);
        const bool haveLongitude = f.S(4, 1e-7, longitude);
        const bool haveClosing = f.S(2, 0.01, closing);
        // Calculation type and reference are one bit each: always known.
        if (!haveDistance && !havePosition && !haveOrigin && !haveEta && (date == 0 || date == 0xFFFF) &&
            !haveLatitude && !haveLongitude && !haveClosing) {
            break;
        }
        const bool magnetic = (flags & 1) != 0;
        const bool rhumb = (flags & 0x40) != 0;
        const auto add = [&out](unsigned field, bool have, double value) {
            if (have) {
                out[field] = {value, Kind::Plain};
            }
        };
        add(rhumb ? 0x122 : 0x12a, haveDistance, distance);
        if (havePosition) {
            AddBearingPair(out, rhumb ? 0x123 : 0x12b, rhumb ? 0x124 : 0x12c, position * cDeg, magnetic);
        }
        if (haveOrigin) {
            AddBearingPair(out, rhumb ? 0x131 : 0x12f, rhumb ? 0x132 : 0x130, origin * cDeg, magnetic);
        }
        add(0x127, haveEta, std::trunc(eta - timeOfDaySeconds));
        if (date > 0) {
            out[0x133] = plain(date != 0xFFFF, double(date));
        }
        add(0x12d, haveLatitude, latitude);
        add(0x12e, haveLongitude, longitude);
        add(0x121, haveClosing, closing);
        break;
    }
    case 130306: {
        f.Skip(1);
        const bool haveSpeed = f.U(2, 0.01, a);
        const bool haveAngle = f.U(2, 0.0001, b);
        const unsigned reference = f.Int(1) & 7;
        if (!haveAngle || b > 2 * M_PI || !haveSpeed) {
            break;
        }
        const double degrees = b * cDeg;
        const Expected direction = {In360(degrees), Kind::Bearing};
        switch (reference) {
        case 0:
        case 1:
            out[0x1325] = direction;
            out[0x1320] = {a * cKnots, Kind::Plain};
            out[0x1321] = {a, Kind::Plain};
            break;
        case 2:
            out[0x303] = {degrees, Kind::Signed};
            out[0x306] = {a * cKnots, Kind::Plain};
            out[0x304] = {a, Kind::Plain};
            out[0x1302] = {degrees, Kind::Signed};
            out[0x1300] = {a * cKnots, Kind::Plain};
            break;
        case 3:
            out[0x1322] = direction;
            out[0x1320] = {a * cKnots, Kind::Plain};
            out[0x1321] = {a, Kind::Plain};
            break;
        default:
            break;
        }
        break;
    }
    case 130310: {
        f.Skip(1);
        const bool haveWater = f.U(2, 0.01, a);
        const bool haveAir = f.U(2, 0.01, b);
        const bool havePressure = f.U(2, 100.0, c);
        if (haveWater) {
            out[0x702] = {a - 273.15, Kind::Plain};
        }
        if (haveAir) {
            out[0x700] = {b - 273.15, Kind::Plain};
        }
        if (havePressure) {
            out[0x720] = {c / 100000.0, Kind::Plain};
        }
        break;
    }
    case 130311: {
        f.Skip(1);
        const unsigned source = f.Int(1) & 0x3F;
        const bool haveTemperature = f.U(2, 0.01, a);
        f.S(2, 0.004, b);
        const bool havePressure = f.U(2, 100.0, c);
        if (source <= 2 && haveTemperature) {
            out[source == 0 ? 0x702 : 0x700] = {a - 273.15, Kind::Plain};
        }
        if (havePressure) {
            out[0x720] = {c / 100000.0, Kind::Plain};
        }
        break;
    }
    default:
        break;
    }
    return out;
}

bool Matches(const Expected& expected, double published)
{
    if (std::isnan(expected.value)) {
        return std::isnan(published);
    }
    if (!std::isfinite(published)) {
        return false;
    }
    switch (expected.kind) {
    case Kind::Bearing: {
        if (published < 0.0 || published >= 360.0) {
            return false;
        }
        const double apart = std::fabs(In360(published - expected.value + 180.0) - 180.0);
        return apart < 1e-6;
    }
    case Kind::Signed: {
        if (published <= -180.0 || published > 180.0) {
            return false;
        }
        const double apart = std::fabs(In360(published - expected.value + 180.0) - 180.0);
        return apart < 1e-6;
    }
    case Kind::Plain:
    default:
        return std::fabs(published - expected.value) <= 1e-9 * std::fmax(1.0, std::fabs(expected.value));
    }
}

double Published(const DataElement& element)
{
    if (dynamic_cast<const AngleDataElement*>(&element) != nullptr) {
        return element.GetAngleData().Degrees();
    }
    if (dynamic_cast<const IntegerDataElement*>(&element) != nullptr) {
        return element.GetIntegerData();
    }
    return element.GetFloatData();
}

// A frame as the binding hands it to the stack.
struct Frame {
    unsigned long id = 0;
    unsigned char len = 0;
    unsigned char data[8] = {};
};
// Frames per (PGN, source) since the last drop, oldest first; the latest is
// also kept apart. A message whose oldest frames were let go is marked.
struct FrameHistory {
    std::map<std::pair<unsigned long, unsigned char>, std::vector<Frame>> byMessage;
    std::set<std::pair<unsigned long, unsigned char>> trimmed;
    Frame latest;
    bool any = false;
    // A single frame taken and not yet handled.
    bool singleFrameDue = false;

    // No message completed from here on may hold a frame from before.
    void Drop()
    {
        byMessage.clear();
        trimmed.clear();
    }
    // The same for the messages of one PGN from one source.
    void Drop(unsigned long pgn, unsigned char source)
    {
        byMessage.erase({pgn, source});
        trimmed.erase({pgn, source});
    }

    // A drop is seen by the binding with the next item that was let through
    // with frames; items that took no place in the bound (never admitted)
    // come before it. Drops wait here until then.
    bool pendingAll = false;
    std::set<std::pair<unsigned long, unsigned char>> pending;
    // Frames of whole items handed to the binding and not yet taken, oldest
    // first.
    std::vector<Frame> handedOver;
    void DropLater() { pendingAll = true; }
    void DropLater(unsigned long pgn, unsigned char source) { pending.insert({pgn, source}); }
    void DropPending()
    {
        if (pendingAll) {
            Drop();
        } else {
            for (const auto& message : pending) {
                Drop(message.first, message.second);
            }
        }
        pendingAll = false;
        pending.clear();
    }
};
constexpr size_t cHistoryPerMessage = 256;

// The frames an item's CAN fields make, worked out by fours: none (false)
// unless every four in a row are the four fields once each and the length
// is at most 8.
bool ItemFrames(const std::vector<std::pair<uint16_t, uint32_t>>& fields, std::vector<Frame>& frames)
{
    frames.clear();
    if (fields.size() % 4 != 0) {
        return false;
    }
    for (size_t first = 0; first < fields.size(); first += 4) {
        std::map<uint16_t, uint32_t> four;
        for (size_t i = first; i < first + 4; ++i) {
            four[fields[i].first] = fields[i].second;
        }
        if (four.size() != 4 || four.at(0x6002) > 8) {
            return false;
        }
        Frame frame;
        frame.id = four.at(0x6001) & 0x1FFFFFFF;
        frame.len = static_cast<unsigned char>(four.at(0x6002));
        for (unsigned char i = 0; i < frame.len; ++i) {
            const uint32_t word = four.at(i < 4 ? 0x6010 : 0x6011);
            frame.data[i] = static_cast<unsigned char>(word >> (24 - 8 * (i % 4)));
        }
        frames.push_back(frame);
    }
    return true;
}

// The binding, with every frame the stack takes out of it recorded.
class ObservedBinding : public NMEA2000_Impl {
public:
    ObservedBinding(FakeConfigManager* config, RecordingBus* bus, N2kLogger* logger, FixedOffsetTimeSync* timeSync,
                    FrameHistory* history)
        : NMEA2000_Impl(config, bus, logger, timeSync), m_history(history), m_openAt(N2kMillis64() + 200)
    {
    }

    bool CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* buf) override
    {
        FUZZ_CHECK(!m_history->singleFrameDue);
        if (!NMEA2000_Impl::CANGetFrame(id, len, buf)) {
            return false;
        }
        Frame frame;
        frame.id = id;
        frame.len = len;
        std::memcpy(frame.data, buf, std::min<size_t>(len, 8));
        // One handed over, those before it let go unread.
        auto& handed = m_history->handedOver;
        const auto same = [&frame](const Frame& other) {
            return other.id == frame.id && other.len == frame.len &&
                   std::memcmp(other.data, frame.data, frame.len) == 0;
        };
        const auto found = std::find_if(handed.begin(), handed.end(), same);
        FUZZ_CHECK(found != handed.end());
        handed.erase(handed.begin(), found + 1);
        unsigned char priority = 0, source = 0, destination = 0;
        unsigned long pgn = 0;
        CanIdToN2k(id, priority, pgn, source, destination);
        auto& frames = m_history->byMessage[{pgn, source}];
        if (frames.size() >= cHistoryPerMessage) {
            frames.erase(frames.begin());
            m_history->trimmed.insert({pgn, source});
        }
        frames.push_back(frame);
        m_history->latest = frame;
        m_history->any = true;
        bool system = false;
        bool fast = false;
        CheckKnownMessage(pgn, system, fast);
        // Frames taken while the bus settles are discarded.
        m_history->singleFrameDue = !fast && source < 254 && N2kMillis64() >= m_openAt;
        return true;
    }

private:
    FrameHistory* m_history;
    uint64_t m_openAt;
};

unsigned char DestinationOf(unsigned long id)
{
    unsigned char priority = 0, source = 0, destination = 0;
    unsigned long pgn = 0;
    tNMEA2000::CanIdToN2k(id, priority, pgn, source, destination);
    return destination;
}

// A completed fast packet against the frames that made it: walking back from
// the frame that completed it, the latest frame of each lower number of the
// same sequence, all of them since the last drop (unless the history let its
// oldest go). Only the last frame may be short, and the message holds
// exactly the frames' bytes. Where another destination of the same PGN and
// source is in play the stack may mix their frames: nothing more is claimed.
void CheckFastPacket(const tNMEA2000& stack, const tN2kMsg& message, const FrameHistory& history)
{
    bool system = false;
    bool fast = false;
    stack.CheckKnownMessage(message.PGN, system, fast);
    if (!fast) {
        return;
    }
    const auto found = history.byMessage.find({message.PGN, message.Source});
    FUZZ_CHECK(history.any && found != history.byMessage.end() && !found->second.empty());
    const std::vector<Frame>& frames = found->second;
    const Frame& last = frames.back();
    FUZZ_CHECK(last.id == history.latest.id && last.len == history.latest.len);
    FUZZ_CHECK(last.len >= 1);
    const unsigned char destination = DestinationOf(last.id);
    if (message.Destination != destination) {
        return;
    }
    std::vector<size_t> chain = {frames.size() - 1};
    for (int number = (last.data[0] & 0x1F) - 1; number >= 0; --number) {
        const unsigned char wanted = static_cast<unsigned char>((last.data[0] & 0xE0) | number);
        size_t at = chain.back();
        while (at > 0 && !(frames[at - 1].len >= 1 && frames[at - 1].data[0] == wanted)) {
            --at;
        }
        if (at == 0) {
            FUZZ_CHECK(history.trimmed.count({message.PGN, message.Source}) != 0);
            return;
        }
        chain.push_back(at - 1);
    }
    for (size_t at = chain.back(); at < frames.size(); ++at) {
        if (DestinationOf(frames[at].id) != destination) {
            return;
        }
    }
    std::reverse(chain.begin(), chain.end());
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < chain.size(); ++i) {
        const Frame& frame = frames[chain[i]];
        if (i + 1 < chain.size()) {
            FUZZ_CHECK(frame.len == 8);
        }
        const size_t from = i == 0 ? 2 : 1;
        for (size_t at = from; at < frame.len; ++at) {
            bytes.push_back(frame.data[at]);
        }
    }
    const Frame& first = frames[chain.front()];
    FUZZ_CHECK(first.len >= 2 && message.DataLen == first.data[1]);
    FUZZ_CHECK(bytes.size() >= static_cast<size_t>(message.DataLen));
    FUZZ_CHECK(std::equal(message.Data, message.Data + message.DataLen, bytes.begin()));
}

// A single frame due is this message, byte for byte.
void CheckSingleFrame(const tN2kMsg& message, FrameHistory& history)
{
    if (!history.singleFrameDue) {
        return;
    }
    const Frame& frame = history.latest;
    unsigned char priority = 0, source = 0, destination = 0;
    unsigned long pgn = 0;
    tNMEA2000::CanIdToN2k(frame.id, priority, pgn, source, destination);
    FUZZ_CHECK(message.PGN == pgn && message.Source == source && message.Destination == destination);
    FUZZ_CHECK(message.DataLen == frame.len && std::memcmp(message.Data, frame.data, frame.len) == 0);
    history.singleFrameDue = false;
}

// Attached behind the receive handler, so it sees each message just after
// the handler has published (or not) for it.
class ModelCheck : public tNMEA2000::tMsgHandler {
public:
    ModelCheck(tNMEA2000* stack, std::vector<DataItem>* published, FrameHistory* frames)
        : tMsgHandler(0, stack), m_published(published), m_frames(frames)
    {
    }

    void HandleMsg(const tN2kMsg& message) override
    {
        // 255 is never a source; 254 may send only a claim or a request for one.
        FUZZ_CHECK(message.Source != 255);
        if (message.Source == 254) {
            const bool claimRequest = message.PGN == 59904 && message.DataLen >= 3 && message.DataLen <= 8 &&
                                      (message.Data[0] | message.Data[1] << 8 | message.Data[2] << 16) == 60928;
            FUZZ_CHECK(message.PGN == 60928 || claimRequest);
        }
        CheckFastPacket(*GetNMEA2000(), message, *m_frames);
        CheckSingleFrame(message, *m_frames);
        const int64_t ms = Clock::SystemNs() / 1000000;
        const double timeOfDay = static_cast<double>(((ms % 86400000) + 86400000) % 86400000) / 1000.0;
        const Expectation expected = message.Source >= 254 ? Expectation{} : Model(message, timeOfDay);
        // Nothing else records kinds between two messages.
        const std::set<uint64_t>& positions = NMEA2000_Impl::m_sourceTypeDevices[eN2KPosition];
        if (message.PGN == 129029 && expected.empty()) {
            FUZZ_CHECK(positions == m_positions);
        }
        m_positions = positions;
        if (expected.empty()) {
            FUZZ_CHECK(m_published->empty());
        } else {
            FUZZ_CHECK(m_published->size() == 1);
            const DataItem& item = m_published->front();
            FUZZ_CHECK(item.m_senderInstance == message.Source);
            FUZZ_CHECK(item.m_elements.size() == expected.size());
            for (const auto& element : item.m_elements) {
                const auto want = expected.find(element->m_fieldId);
                FUZZ_CHECK(want != expected.end());
                FUZZ_CHECK(Matches(want->second, Published(*element)));
            }
        }
        m_published->clear();
    }

private:
    std::vector<DataItem>* m_published;
    FrameHistory* m_frames;
    std::set<uint64_t> m_positions;  // the position kind's devices after the last message
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Variation::m_variation = cVariation;
    std::vector<DataItem> published;
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus(RecordingBus::Keep::Nothing);
    bus.onPublish = [&published](const DataItem& item) {
        FUZZ_CHECK(item.m_senderId == eSenderCanBus);
        FUZZ_CHECK(!item.m_elements.empty());
        published.push_back(item);
    };
    N2kLogger logger(&bus);
    FixedOffsetTimeSync timeSync;
    NMEA2000_Impl::m_receivedPGNs.clear();
    NMEA2000_Impl::m_sourceTypeDevices.clear();
    {
        FrameHistory frames;
        ObservedBinding binding(&config, &bus, &logger, &timeSync, &frames);
        ModelCheck modelCheck(&binding, &published, &frames);
        DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr, eConfigNone);
        // The item's CAN fields in order, as their identifier and value.
        std::vector<std::pair<uint16_t, uint32_t>> canFields;
        const auto deliver = [&] {
            std::vector<Frame> itemFrames;
            const bool whole = ItemFrames(canFields, itemFrames);
            if (whole) {
                frames.handedOver.insert(frames.handedOver.end(), itemFrames.begin(), itemFrames.end());
            }
            binding.Update(item);
            if (!whole) {
                frames.Drop();
            }
            canFields.clear();
        };
        for (size_t at = 0; at < size; at += RecordSize) {
            const uint32_t control = Take(data, size, at, 1);
            const uint32_t value = Take(data, size, at + 1, 4);
            clock.Advance(std::chrono::milliseconds(control >> 3));
            const unsigned kind = control & 7;
            if (kind <= 4) {
                item.AddIntegerDataElement(static_cast<eFieldId>(kFields[kind]), static_cast<int>(value), false);
                if (kind <= 3) {
                    canFields.push_back({kFields[kind], value});
                }
            } else if (kind == 5) {
                item.AddRawDataElement(std::vector<uint8_t>(Take(data, size, at + 5, 1), 0x5A), false);
            } else if (kind == 6) {
                deliver();
                item = DataItem(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr,
                                eConfigNone);
            } else {
                // More frames than the bound's whole queue: always dropped.
                constexpr uint32_t dropped = CanReceiveBound::cMaxFramesWaiting + 1;
                if ((value & 0x80000000u) != 0) {
                    const std::vector<uint32_t> identifiers(dropped, value & 0x1FFFFFFF);
                    CanReceiveBound::Admit(dropped, identifiers.data(), dropped);
                    unsigned char priority = 0, source = 0, destination = 0;
                    unsigned long pgn = 0;
                    tNMEA2000::CanIdToN2k(value & 0x1FFFFFFF, priority, pgn, source, destination);
                    frames.DropLater(pgn, source);
                } else if ((value & 0x40000000u) != 0) {
                    CanReceiveBound::Lost(1 + (value & 0xFF));
                    frames.DropLater();
                } else if ((value & 0x20000000u) != 0) {
                    CanReceiveBound::Lost(1, CanReceiveBound::LossPlace::Reader);
                    frames.DropLater();
                } else if ((value & 0x10000000u) != 0) {
                    CanReceiveBound::MayHaveLost();
                    // Read off within the bound, counted; and (bit 26) closed
                    // with more left in them, not counted.
                    const bool moreUncounted = (value & 0x04000000u) != 0;
                    if ((value & 0x08000000u) != 0 || moreUncounted) {
                        CanReceiveBound::Lost((value & 0x08000000u) != 0 ? 1 + (value & 0xFF) : 0,
                                              CanReceiveBound::LossPlace::OldSockets, moreUncounted);
                    }
                    frames.DropLater();
                } else {
                    CanReceiveBound::Admit(dropped);
                    frames.DropLater();
                }
                const uint32_t itemFrames = CanReceiveBound::FramesIn(item);
                if (CanReceiveBound::Admit(itemFrames)) {
                    if (itemFrames > 0) {
                        frames.DropPending();
                    }
                    deliver();
                } else {
                    // Dropped without its identifiers: a loss of everything.
                    frames.DropLater();
                    canFields.clear();
                }
                item = DataItem(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr,
                                eConfigNone);
            }
        }
        deliver();
        FUZZ_CHECK(!frames.singleFrameDue);
        binding.PersistN2KDevices();
        for (const auto& entry : NMEA2000_Impl::m_receivedPGNs) {
            FUZZ_CHECK(entry.second.size() <= NMEA2000_Impl::cMaxSetEntries);
        }
        for (const auto& entry : NMEA2000_Impl::m_sourceTypeDevices) {
            FUZZ_CHECK(entry.second.size() <= NMEA2000_Impl::cMaxSetEntries);
            FUZZ_CHECK(entry.second.count(0) == 0);
        }
    }
    for (const auto& packet : senders.Packets()) {
        const DecodedPacket decoded = DecodedPacket::From(packet.bytes);
        FUZZ_CHECK(decoded.checkBytesMatch);
        FUZZ_CHECK(decoded.fields.size() == 4);
        FUZZ_CHECK(decoded.fields[1].value >= 0 && decoded.fields[1].value <= 8);
        // Nothing is addressed to 254, where no node can answer from.
        const auto id = static_cast<uint32_t>(decoded.fields[0].value);
        FUZZ_CHECK(((id >> 16) & 0xFF) >= 240 || ((id >> 8) & 0xFF) != 254);
    }
    return 0;
}
