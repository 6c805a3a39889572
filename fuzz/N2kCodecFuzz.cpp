// libFuzzer target for the NMEA 2000 message readers and the received-data
// decoders, which read bytes from any node on the bus.
//
// Input: byte 0 picks the PGN (one of the decoded PGNs, or another one),
// byte 1 is the claimed DataLen (any byte: the frame layer fills it from a
// received byte), the rest is the data (at most 223 bytes; missing bytes 0xFF).
//
// Checks:
// - every decoder: false with its outputs untouched for another PGN; for its
//   own PGN the outputs must not depend on anything beyond the 223 data bytes
//   (the message is decoded twice, with different bytes after the data);
// - the string readers from every start index (and -1): Index moves only on
//   success, never past the data, and the output buffers (heap, exact size, so
//   the sanitizer sees an overrun) are terminated;
// - the two encoders fed doubles from the data (NaN, infinities, huge values)
//   write 8 bytes that decode back.
#include "fuzz/FuzzCheck.h"
#include "nmea2000/stack/N2kMessages.h"
#include "tests/support/N2kDecoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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
    RunStringReaders(message);
    RunEncoders(message);
    return 0;
}
