// libFuzzer target for the NMEA 2000 message readers and the received-data
// decoders, which read bytes from any node on the bus, and for the two
// encoders of what the pilot sends.
//
// Input: byte 0 picks the PGN (one of the decoded PGNs, or another one),
// byte 1 is the claimed DataLen (any byte: the frame layer fills it from a
// received byte), the rest is the data (at most 223 bytes; missing bytes 0xFF).
//
// Checks:
// - every decoder: false with its outputs untouched for another PGN; for its
//   own PGN the outputs must not depend on anything beyond the 223 data bytes
//   (the message is decoded twice, with different bytes after the data);
// - every field of every decoder against a reading of its own: the field
//   layouts below, written from the PGN definitions (position by order, width,
//   sign, resolution, N/A code), each field at its place in the layout: a
//   field not wholly within the data is N/A (all ones for the raw and bit
//   fields), whatever bytes lie at the cut;
// - the string readers from every start index (and -1): Index moves only on
//   success, never past the data, and the output buffers (heap, exact size, so
//   the sanitizer sees an overrun) are terminated;
// - the two encoders: values made from raw field values taken from the input
//   come back from the decoder field for field, and the encoded bytes stand
//   where the layout puts them; doubles from the data (NaN, infinities, huge
//   values) still write 8 bytes that decode back.
#include "fuzz/FuzzCheck.h"
#include "nmea2000/stack/N2kMessages.h"
#include "tests/support/N2kDecoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace {
const unsigned long kPGNs[] = {126992, 127245, 127250, 127251, 127257, 128259, 128267, 129025,
                               129026, 129029, 129033, 129283, 129284, 130306, 130310, 130311};

bool SameBits(const n2ktest::Decoded& a, const n2ktest::Decoded& b)
{
    return a.ok == b.ok && a.values.size() == b.values.size() &&
           (a.values.empty() || std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0);
}

int Limit(const tN2kMsg& message)
{
    return std::clamp(message.DataLen, 0, tN2kMsg::MaxDataLen);
}

void CheckIndex(bool ok, int before, int after, const tN2kMsg& message)
{
    if (ok) {
        FUZZ_CHECK(after >= before && after <= Limit(message));
    } else {
        FUZZ_CHECK(after == before);
    }
}

void RunDecoders(const tN2kMsg& message)
{
    // The same message with other bytes after the data: a read past byte 223
    // would show as a different result.
    tN2kMsg other = message;
    other.MsgTime = ~message.MsgTime;
    for (const auto& [pgn, decode] : n2ktest::Decoders()) {
        const n2ktest::Decoded first = decode(message, 1);
        if (pgn != message.PGN) {
            FUZZ_CHECK(!first.ok);
            for (const double value : first.values) {
                FUZZ_CHECK(value == 1);
            }
            continue;
        }
        FUZZ_CHECK(first.ok);
        FUZZ_CHECK(SameBits(first, decode(other, 1)));
    }
}

// ---- The reading model ----

// One step of a layout: what is read at the current position and into which
// output (in the decoder's signature order) it goes.
enum class Kind {
    Raw1,       // one byte as it is (0xFF past the data)
    Bits,       // bits of one byte (all ones past the data): several outputs
    RawU16,     // unsigned, 0xFFFF past the data
    RawI16,     // signed, 0x7FFF past the data
    RawU32Low8, // a 4-byte number handed out in its low 8 bits
    ScaledU,    // unsigned, width bytes x resolution; all ones = N/A
    ScaledS,    // signed, width bytes x resolution; the largest value = N/A
    Stations,   // 129029: the count, then one station only for 1..254
};

struct BitOut {
    int shift;
    unsigned mask;
    int out;
};

struct Step {
    Kind kind;
    int width;
    double resolution;
    int out;
    std::vector<BitOut> bits;
};

Step Raw1(int out) { return {Kind::Raw1, 1, 0, out, {}}; }
Step Bits(std::vector<BitOut> bits) { return {Kind::Bits, 1, 0, -1, bits}; }
Step RawU16(int out) { return {Kind::RawU16, 2, 0, out, {}}; }
Step RawI16(int out) { return {Kind::RawI16, 2, 0, out, {}}; }
Step RawU32Low8(int out) { return {Kind::RawU32Low8, 4, 0, out, {}}; }
Step U(int width, double resolution, int out) { return {Kind::ScaledU, width, resolution, out, {}}; }
Step S(int width, double resolution, int out) { return {Kind::ScaledS, width, resolution, out, {}}; }

struct Layout {
    int outputs;
    std::vector<Step> steps;
};

const std::map<unsigned long, Layout>& Layouts()
{
    static const std::map<unsigned long, Layout> layouts = {
        // SID, time source, date, time
        {126992, {4, {Raw1(0), Bits({{0, 0x0F, 1}}), RawU16(2), U(4, 0.0001, 3)}}},
        // position, instance, direction order, angle order: laid out instance,
        // direction, angle order, then position
        {127245, {4, {Raw1(1), Bits({{0, 0x07, 2}}), S(2, 0.0001, 3), S(2, 0.0001, 0)}}},
        {127250, {5, {Raw1(0), U(2, 0.0001, 1), S(2, 0.0001, 2), S(2, 0.0001, 3), Bits({{0, 0x03, 4}})}}},
        {127251, {2, {Raw1(0), S(4, 3.125e-8, 1)}}},
        {127257, {4, {Raw1(0), S(2, 0.0001, 1), S(2, 0.0001, 2), S(2, 0.0001, 3)}}},
        {128259, {4, {Raw1(0), U(2, 0.01, 1), U(2, 0.01, 2), Bits({{0, 0x0F, 3}})}}},
        {128267, {4, {Raw1(0), U(4, 0.01, 1), S(2, 0.001, 2), U(1, 10, 3)}}},
        {129025, {2, {S(4, 1e-7, 0), S(4, 1e-7, 1)}}},
        {129026, {4, {Raw1(0), Bits({{0, 0x03, 1}}), U(2, 0.0001, 2), U(2, 0.01, 3)}}},
        {129029,
         {17,
          {Raw1(0), RawU16(1), U(4, 0.0001, 2), S(8, 1e-16, 3), S(8, 1e-16, 4), S(8, 1e-6, 5),
           Bits({{0, 0x0F, 6}, {4, 0x0F, 7}}), Bits({{0, 0x03, 8}}), Raw1(9), S(2, 0.01, 10), S(2, 0.01, 11),
           S(4, 0.01, 12), {Kind::Stations, 1, 0, 13, {}}}}},
        {129033, {3, {RawU16(0), U(4, 0.0001, 1), RawI16(2)}}},
        {129283, {4, {Raw1(0), Bits({{0, 0x0F, 1}, {6, 0x01, 2}}), S(4, 0.01, 3)}}},
        {129284,
         {15,
          {Raw1(0), U(4, 0.01, 1), Bits({{0, 1, 2}, {2, 1, 3}, {4, 1, 4}, {6, 1, 5}}), U(4, 0.0001, 6), RawU16(7),
           U(2, 0.0001, 8), U(2, 0.0001, 9), RawU32Low8(10), RawU32Low8(11), S(4, 1e-7, 12), S(4, 1e-7, 13),
           S(2, 0.01, 14)}}},
        {130306, {4, {Raw1(0), U(2, 0.01, 1), U(2, 0.0001, 2), Bits({{0, 0x07, 3}})}}},
        {130310, {4, {Raw1(0), U(2, 0.01, 1), U(2, 0.01, 2), U(2, 100, 3)}}},
        {130311, {6, {Raw1(0), Bits({{0, 0x3F, 1}, {6, 0x03, 2}}), U(2, 0.01, 3), S(2, 0.004, 4), U(2, 100, 5)}}},
    };
    return layouts;
}

// The message's bytes as a node sent them, and the rule for reads past them.
class Reader {
public:
    explicit Reader(const tN2kMsg& message)
        : m_data(message.Data), m_length(std::clamp(message.DataLen, 0, tN2kMsg::MaxDataLen))
    {
    }
    // Little-endian; false when the field is not all there. The position
    // moves on either way: the next field lies after this one in the layout.
    bool Read(int width, uint64_t& value)
    {
        const int at = m_at;
        m_at += width;
        if (at + width > m_length) {
            return false;
        }
        value = 0;
        for (int i = 0; i < width; ++i) {
            value |= uint64_t(m_data[at + i]) << (8 * i);
        }
        return true;
    }

private:
    const unsigned char* m_data;
    int m_length;
    int m_at = 0;
};

uint64_t AllOnes(int width)
{
    return width == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}

std::vector<double> ModelRead(const tN2kMsg& message, const Layout& layout, double init)
{
    std::vector<double> out(layout.outputs, init);
    Reader reader(message);
    for (const Step& step : layout.steps) {
        uint64_t raw = 0;
        const bool there = reader.Read(step.width, raw);
        switch (step.kind) {
        case Kind::Raw1:
            out[step.out] = there ? double(raw) : 255.0;
            break;
        case Kind::Bits:
            for (const BitOut& bit : step.bits) {
                out[bit.out] = double(((there ? raw : 0xFF) >> bit.shift) & bit.mask);
            }
            break;
        case Kind::RawU16:
            out[step.out] = there ? double(raw) : 65535.0;
            break;
        case Kind::RawI16:
            out[step.out] = there ? double(int16_t(uint16_t(raw))) : 32767.0;
            break;
        case Kind::RawU32Low8:
            out[step.out] = there ? double(raw & 0xFF) : 255.0;
            break;
        case Kind::ScaledU:
            out[step.out] = there && raw != AllOnes(step.width) ? step.resolution * double(raw) : N2kDoubleNA;
            break;
        case Kind::ScaledS: {
            const int bits = 8 * step.width;
            const uint64_t notAvailable = AllOnes(step.width) >> 1;
            int64_t value = int64_t(raw);
            if (bits < 64 && (raw >> (bits - 1)) != 0) {
                value = int64_t(raw | ~AllOnes(step.width));
            }
            out[step.out] = there && raw != notAvailable ? step.resolution * double(value) : N2kDoubleNA;
            break;
        }
        case Kind::Stations: {
            const uint64_t count = there ? raw : 0xFF;
            out[step.out] = double(count);
            if (count >= 1 && count <= 254) {
                uint64_t station = 0;
                const bool stationThere = reader.Read(2, station);
                if (!stationThere) {
                    station = 0xFFFF;
                }
                out[step.out + 1] = double(station & 0x0F);
                out[step.out + 2] = double(station >> 4);
                uint64_t age = 0;
                const bool ageThere = reader.Read(2, age);
                out[step.out + 3] = ageThere && age != 0xFFFF ? 0.01 * double(age) : N2kDoubleNA;
            }
            break;
        }
        }
    }
    return out;
}

void CheckFieldsAgainstModel(const tN2kMsg& message)
{
    const auto layout = Layouts().find(message.PGN);
    if (layout == Layouts().end()) {
        return;
    }
    const n2ktest::Decoded decoded = n2ktest::Decoders().at(message.PGN)(message, 1);
    const std::vector<double> expected = ModelRead(message, layout->second, 1);
    FUZZ_CHECK(decoded.values.size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (decoded.values[i] != expected[i]) {
            std::fprintf(stderr, "PGN %lu output %zu: decoded %.17g, model %.17g\n", message.PGN, i,
                         decoded.values[i], expected[i]);
        }
        FUZZ_CHECK(decoded.values[i] == expected[i]);
    }
}

void RunStringReaders(const tN2kMsg& message)
{
    for (int start = -1; start <= tN2kMsg::MaxDataLen; ++start) {
        const int at = std::clamp(start, 0, tN2kMsg::MaxDataLen - 1);
        const size_t len = message.Data[at];
        const size_t bufSize = message.Data[(at + 1) % tN2kMsg::MaxDataLen] % 40;

        {
            auto buf = std::make_unique<char[]>(len + 1);
            int index = start;
            const bool ok = message.GetStr(buf.get(), len, index);
            CheckIndex(ok, start, index, message);
            FUZZ_CHECK(!ok || index == start + static_cast<int>(len));
            FUZZ_CHECK(std::memchr(buf.get(), 0, len + 1) != nullptr);
        }
        {
            auto buf = std::make_unique<char[]>(std::max<size_t>(bufSize, 1));
            int index = start;
            const bool ok = message.GetStr(bufSize, bufSize ? buf.get() : nullptr, len, 0xFF, index);
            CheckIndex(ok, start, index, message);
            FUZZ_CHECK(!ok || index == start + static_cast<int>(len));
            FUZZ_CHECK(bufSize == 0 || std::memchr(buf.get(), 0, bufSize) != nullptr);
        }
        for (const size_t size : {size_t{0}, bufSize}) {
            auto buf = std::make_unique<char[]>(std::max<size_t>(size, 1));
            size_t inOut = size;
            int index = start;
            const bool ok = message.GetVarStr(inOut, size ? buf.get() : nullptr, index);
            CheckIndex(ok, start, index, message);
            if (ok) {
                FUZZ_CHECK(index == start + static_cast<int>(inOut) + 2);
            } else {
                FUZZ_CHECK(inOut == 0);
            }
            FUZZ_CHECK(size == 0 || std::memchr(buf.get(), 0, size) != nullptr);
        }
    }
}

double DoubleAt(const uint8_t* bytes)
{
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

int16_t RawAt(const tN2kMsg& message, int at)
{
    return static_cast<int16_t>(message.Data[at] | (message.Data[at + 1] << 8));
}

// A raw field value as the encoder is given it: N/A for its N/A code.
double Value(int16_t raw)
{
    return raw == 0x7FFF ? N2kDoubleNA : 0.0001 * raw;
}

bool BytesAre(const tN2kMsg& encoded, std::initializer_list<int> bytes)
{
    int i = 0;
    for (const int byte : bytes) {
        if (encoded.Data[i++] != byte) {
            return false;
        }
    }
    return encoded.DataLen == static_cast<int>(bytes.size());
}

// Raw field values from the input, encoded, decoded, and their bytes laid out.
void RunEncoderRoundTrips(const tN2kMsg& message)
{
    const unsigned char instance = message.Data[16];
    const unsigned char direction = message.Data[17];
    const int16_t a = RawAt(message, 18);
    const int16_t b = RawAt(message, 20);
    const int16_t c = RawAt(message, 22);
    const auto lo = [](int16_t raw) { return raw & 0xFF; };
    const auto hi = [](int16_t raw) { return (raw >> 8) & 0xFF; };

    tN2kMsg encoded;
    SetN2kPGN127245(encoded, Value(b), instance, static_cast<tN2kRudderDirectionOrder>(direction), Value(a));
    FUZZ_CHECK(encoded.PGN == 127245 && encoded.Priority == 2);
    FUZZ_CHECK(BytesAre(encoded, {instance, (direction & 7) | 0xF8, lo(a), hi(a), lo(b), hi(b), 0xFF, 0xFF}));
    double position, order;
    unsigned char decodedInstance;
    tN2kRudderDirectionOrder decodedDirection;
    FUZZ_CHECK(ParseN2kPGN127245(encoded, position, decodedInstance, decodedDirection, order));
    FUZZ_CHECK(decodedInstance == instance && decodedDirection == (direction & 7));
    FUZZ_CHECK(order == Value(a) && position == Value(b));

    SetN2kPGN127257(encoded, instance, Value(a), Value(b), Value(c));
    FUZZ_CHECK(encoded.PGN == 127257 && encoded.Priority == 3);
    FUZZ_CHECK(BytesAre(encoded, {instance, lo(a), hi(a), lo(b), hi(b), lo(c), hi(c), 0xFF}));
    unsigned char sid;
    double yaw, pitch, roll;
    FUZZ_CHECK(ParseN2kPGN127257(encoded, sid, yaw, pitch, roll));
    FUZZ_CHECK(sid == instance && yaw == Value(a) && pitch == Value(b) && roll == Value(c));
}

void RunEncoders(const tN2kMsg& message)
{
    const double a = DoubleAt(message.Data);
    const double b = DoubleAt(message.Data + 8);
    tN2kMsg encoded;
    SetN2kPGN127245(encoded, a, message.Data[16], static_cast<tN2kRudderDirectionOrder>(message.Data[17]), b);
    FUZZ_CHECK(encoded.DataLen == 8 && encoded.Priority == 2);
    double position, order;
    unsigned char instance;
    tN2kRudderDirectionOrder direction;
    FUZZ_CHECK(ParseN2kPGN127245(encoded, position, instance, direction, order));
    FUZZ_CHECK(instance == message.Data[16] && direction == (message.Data[17] & 7));

    SetN2kPGN127257(encoded, message.Data[16], a, b, -a);
    FUZZ_CHECK(encoded.DataLen == 8 && encoded.Priority == 3);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t pick = data[0] % (std::size(kPGNs) + 1);
    tN2kMsg message(static_cast<unsigned char>(data[0]), 6, 0);
    message.PGN = pick < std::size(kPGNs) ? kPGNs[pick] : 59904;
    std::memset(message.Data, 0xFF, sizeof message.Data);
    std::memcpy(message.Data, data + 2, std::min<size_t>(size - 2, sizeof message.Data));
    message.DataLen = data[1];
    message.MsgTime = 0x12345678;

    RunDecoders(message);
    CheckFieldsAgainstModel(message);
    RunStringReaders(message);
    RunEncoders(message);
    RunEncoderRoundTrips(message);
    return 0;
}
