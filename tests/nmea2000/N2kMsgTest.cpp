/*
 * Checks how tN2kMsg encodes and decodes its payload. It covers the scaled-number writers and
 * readers and their SetBuf/GetBuf byte-array counterparts, the fixed and variable text fields, the
 * bounds that stop reads and writes at DataLen and at the MaxDataLen capacity, the header rules of
 * construction and reset, and the millisecond clock. Most tests are tables of cases run against a
 * fresh message built by WithData or default construction. Results are compared as hex strings so
 * a failure prints both byte dumps. Tests that stamp times install a FakeClock first, so MsgTime
 * and N2kMillis64 read fake time.
 */
#include "nmea2000/stack/N2kMsg.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// Copies the first DataLen bytes, so it is only used on messages whose DataLen lies within
// 0..MaxDataLen; a negative DataLen would make an invalid range.
Bytes Of(const tN2kMsg& message)
{
    return Bytes(message.Data, message.Data + message.DataLen);
}

// Builds the payload through AddBuf, so DataLen grows by the same append path the adders use; more
// than MaxDataLen bytes would be cut.
tN2kMsg WithData(const Bytes& bytes)
{
    tN2kMsg message;
    message.AddBuf(bytes.data(), bytes.size());
    return message;
}

// Each byte prints as two hex digits and a space, so with the terminating NUL the four-char buffer
// is exactly enough.
std::string Hex(const Bytes& bytes)
{
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

// NaN and the infinities below must be refused by a range test on the double, since converting
// them to an integer is undefined.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case runs write on an empty message and expects exactly these bytes as the whole payload.
struct WriteCase {
    const char* name;
    std::function<void(tN2kMsg&)> write;
    Bytes expected;
};

TEST(N2kMsgTest, WritersProduceTheExactBytes)
{
    // Signed writers divide by the precision and round half away from zero, and keep the two top
    // codes for themselves, out of range and N/A. For example, 0.0349 / 0.0001 = 349 = 0x015D,
    // written low byte first as 5D 01. 32765.6 rounds to 32766 = 0x7FFE, which is the out-of-range
    // code, so 32765 is the highest plain value. -32768.4 rounds to the lowest code 0x8000.
    // Unsigned writers lose 0xFE and 0xFF the same way, and a negative value also takes 0xFE. The
    // 8-byte writer truncates toward zero instead: -1.9 gives -1, all FF.
    const WriteCase cases[] = {
        {"2-byte signed below the range", [](tN2kMsg& m) { m.Add2ByteDouble(-40000, 1); }, {0xFE, 0x7F}},
        {"2-byte signed lowest kept", [](tN2kMsg& m) { m.Add2ByteDouble(-32768.4, 1); }, {0x00, 0x80}},
        {"2-byte signed rounds onto the excluded top", [](tN2kMsg& m) { m.Add2ByteDouble(32765.6, 1); }, {0xFE, 0x7F}},
        {"2-byte signed N/A", [](tN2kMsg& m) { m.Add2ByteDouble(N2kDoubleNA, 0.0001); }, {0xFF, 0x7F}},
        {"2-byte signed caller's undef", [](tN2kMsg& m) { m.Add2ByteDouble(7, 1, 7); }, {0xFF, 0x7F}},
        {"2-byte signed 0.0349 rad", [](tN2kMsg& m) { m.Add2ByteDouble(0.0349, 0.0001); }, {0x5D, 0x01}},
        {"2-byte unsigned top is out of range", [](tN2kMsg& m) { m.Add2ByteUDouble(65534, 1); }, {0xFE, 0xFF}},
        {"2-byte unsigned rounds down", [](tN2kMsg& m) { m.Add2ByteUDouble(100.4, 1); }, {0x64, 0x00}},
        {"2-byte unsigned N/A", [](tN2kMsg& m) { m.Add2ByteUDouble(N2kDoubleNA, 0.01); }, {0xFF, 0xFF}},
        {"1-byte signed half away from zero", [](tN2kMsg& m) { m.Add1ByteDouble(-0.5, 1); }, {0xFF}},
        {"1-byte signed lowest kept", [](tN2kMsg& m) { m.Add1ByteDouble(-128, 1); }, {0x80}},
        {"1-byte signed top is out of range", [](tN2kMsg& m) { m.Add1ByteDouble(126, 1); }, {0x7E}},
        {"1-byte signed N/A", [](tN2kMsg& m) { m.Add1ByteDouble(N2kDoubleNA, 1); }, {0x7F}},
        {"1-byte unsigned", [](tN2kMsg& m) { m.Add1ByteUDouble(253.4, 1); }, {0xFD}},
        {"1-byte unsigned below zero", [](tN2kMsg& m) { m.Add1ByteUDouble(-0.6, 1); }, {0xFE}},
        {"1-byte unsigned N/A", [](tN2kMsg& m) { m.Add1ByteUDouble(N2kDoubleNA, 1); }, {0xFF}},
        {"3-byte signed minus one", [](tN2kMsg& m) { m.Add3ByteDouble(-1, 1); }, {0xFF, 0xFF, 0xFF}},
        {"3-byte signed lowest kept", [](tN2kMsg& m) { m.Add3ByteDouble(-8388608, 1); }, {0x00, 0x00, 0x80}},
        {"3-byte signed top is out of range", [](tN2kMsg& m) { m.Add3ByteDouble(8388606, 1); }, {0xFE, 0xFF, 0x7F}},
        {"3-byte signed N/A", [](tN2kMsg& m) { m.Add3ByteDouble(N2kDoubleNA, 1); }, {0xFF, 0xFF, 0x7F}},
        {"4-byte unsigned highest kept", [](tN2kMsg& m) { m.Add4ByteUDouble(4294967293.0, 1); }, {0xFD, 0xFF, 0xFF, 0xFF}},
        {"4-byte unsigned top is out of range", [](tN2kMsg& m) { m.Add4ByteUDouble(4294967294.0, 1); },
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"4-byte unsigned N/A", [](tN2kMsg& m) { m.Add4ByteUDouble(N2kDoubleNA, 1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"4-byte signed lowest kept", [](tN2kMsg& m) { m.Add4ByteDouble(-2147483648.0, 1); }, {0x00, 0x00, 0x00, 0x80}},
        {"4-byte signed top is out of range", [](tN2kMsg& m) { m.Add4ByteDouble(2147483646.0, 1); },
         {0xFE, 0xFF, 0xFF, 0x7F}},
        {"4-byte signed N/A", [](tN2kMsg& m) { m.Add4ByteDouble(N2kDoubleNA, 1e-7); }, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"8-byte truncates", [](tN2kMsg& m) { m.Add8ByteDouble(1.9, 1); }, {0x01, 0, 0, 0, 0, 0, 0, 0}},
        {"8-byte truncates toward zero", [](tN2kMsg& m) { m.Add8ByteDouble(-1.9, 1); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"8-byte N/A", [](tN2kMsg& m) { m.Add8ByteDouble(N2kDoubleNA, 1e-16); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"8-byte -1e9 is N/A whatever undef", [](tN2kMsg& m) { m.Add8ByteDouble(-1e9, 1, 5); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"integers little-endian",
         [](tN2kMsg& m) {
             // A single case chains several integer adders to show each appends at the current
             // DataLen, low byte first, with no padding between fields.
             m.AddByte(0xA5);
             m.Add2ByteInt(-2);
             m.Add2ByteUInt(0x1234);
             m.Add3ByteInt(-2);
             m.Add4ByteUInt(0x12345678);
             m.AddUInt64(0x0102030405060708ULL);
         },
         {0xA5, 0xFE, 0xFF, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"float", [](tN2kMsg& m) { m.AddFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"float N/A", [](tN2kMsg& m) { m.AddFloat(N2kFloatNA); }, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"float caller's undef", [](tN2kMsg& m) { m.AddFloat(2.0f, 2.0f); }, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"fixed text padded", [](tN2kMsg& m) { m.AddStr("ABC", 6); }, {0x41, 0x42, 0x43, 0xFF, 0xFF, 0xFF}},
        {"fixed text cut", [](tN2kMsg& m) { m.AddStr("ABCDEFG", 3); }, {0x41, 0x42, 0x43}},
        {"fixed text of no length", [](tN2kMsg& m) { m.AddStr("ABC", 0); }, {}},
        {"fixed empty text", [](tN2kMsg& m) { m.AddStr("", 2); }, {0xFF, 0xFF}},
        {"variable empty text", [](tN2kMsg& m) { m.AddVarStr(""); }, {0x02, 0x01}},
        {"variable null text", [](tN2kMsg& m) { m.AddVarStr(nullptr); }, {0x02, 0x01}},
        {"variable text", [](tN2kMsg& m) { m.AddVarStr("Hi"); }, {0x04, 0x01, 0x48, 0x69}},
    };
    // A fresh message per case keeps DataLen starting at 0, so the expected bytes are the whole
    // payload.
    for (const auto& c : cases) {
        tN2kMsg message;
        c.write(message);
        EXPECT_EQ(Hex(Of(message)), Hex(c.expected)) << c.name;
    }
}

// NaN, infinities and huge values must take the out-of-range code (N/A for the
// 8-byte writer) through a range test on the double, never an undefined
// conversion (the sanitizer run would stop on one).
TEST(N2kMsgTest, UnrepresentableValuesGiveTheOutOfRangeCode)
{
    // Pairs each message adder with the byte-array writer of the same width and precision, so both
    // are held to the same out-of-range code. The 8-byte pair expects the N/A code instead.
    struct Writer {
        const char* name;
        std::function<void(tN2kMsg&, double)> add;
        std::function<void(double, int&, unsigned char*)> setBuf;
        Bytes expected;
    };
    const Writer writers[] = {
        {"1U", [](tN2kMsg& m, double v) { m.Add1ByteUDouble(v, 0.5); },
         [](double v, int& i, unsigned char* b) { SetBuf1ByteUDouble(v, 0.5, i, b); }, {0xFE}},
        {"1S", [](tN2kMsg& m, double v) { m.Add1ByteDouble(v, 0.5); },
         [](double v, int& i, unsigned char* b) { SetBuf1ByteDouble(v, 0.5, i, b); }, {0x7E}},
        {"2U", [](tN2kMsg& m, double v) { m.Add2ByteUDouble(v, 0.01); },
         [](double v, int& i, unsigned char* b) { SetBuf2ByteUDouble(v, 0.01, i, b); }, {0xFE, 0xFF}},
        {"2S", [](tN2kMsg& m, double v) { m.Add2ByteDouble(v, 0.0001); },
         [](double v, int& i, unsigned char* b) { SetBuf2ByteDouble(v, 0.0001, i, b); }, {0xFE, 0x7F}},
        {"3S", [](tN2kMsg& m, double v) { m.Add3ByteDouble(v, 0.001); },
         [](double v, int& i, unsigned char* b) { SetBuf3ByteDouble(v, 0.001, i, b); }, {0xFE, 0xFF, 0x7F}},
        {"4U", [](tN2kMsg& m, double v) { m.Add4ByteUDouble(v, 0.01); },
         [](double v, int& i, unsigned char* b) { SetBuf4ByteUDouble(v, 0.01, i, b); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"4S", [](tN2kMsg& m, double v) { m.Add4ByteDouble(v, 1e-7); },
         [](double v, int& i, unsigned char* b) { SetBuf4ByteDouble(v, 1e-7, i, b); }, {0xFE, 0xFF, 0xFF, 0x7F}},
        {"8S", [](tN2kMsg& m, double v) { m.Add8ByteDouble(v, 1e-16); },
         [](double v, int& i, unsigned char* b) { SetBuf8ByteDouble(v, 1e-16, i, b); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    // Every writer gets NaN, both infinities and ±1e300, none of which fits any width.
    for (const auto& writer : writers) {
        for (const double value : {kNaN, kInf, -kInf, 1e300, -1e300}) {
            tN2kMsg message;
            writer.add(message, value);
            EXPECT_EQ(Hex(Of(message)), Hex(writer.expected)) << writer.name << " " << value;

            // Eight zeroed bytes hold the widest field, and the index must advance by exactly the
            // field width even when the value is refused.
            unsigned char buf[8] = {};
            int index = 0;
            writer.setBuf(value, index, buf);
            EXPECT_EQ(index, static_cast<int>(writer.expected.size()));
            EXPECT_EQ(Hex(Bytes(buf, buf + index)), Hex(writer.expected)) << writer.name << " SetBuf " << value;
        }
    }
    // A zero precision makes an infinite or NaN quotient.
    tN2kMsg message;
    // With a precision of 0, 1.0 / 0 is infinite and 0.0 / 0 is NaN, and each must still give the
    // 2-byte out-of-range code FE 7F.
    message.Add2ByteDouble(1.0, 0.0);
    message.Add2ByteDouble(0.0, 0.0);
    EXPECT_EQ(Hex(Of(message)), Hex({0xFE, 0x7F, 0xFE, 0x7F}));
}

// The byte-array writers treat N2kDoubleNA as an ordinary number, so the 2-byte ones give the
// out-of-range code rather than the N/A code. The float and double writers copy the value's bits.
// The buffer holds 2+2+4+8+4 = 20 bytes.
TEST(N2kMsgTest, ByteArrayWritersNeverWriteNotAvailable)
{
    unsigned char buf[32] = {};
    int index = 0;
    SetBuf2ByteDouble(N2kDoubleNA, 0.0001, index, buf);  // -1e13 raw: out of range
    SetBuf2ByteUDouble(N2kDoubleNA, 1, index, buf);
    SetBufFloat(N2kFloatNA, index, buf);
    SetBufDouble(N2kDoubleNA, index, buf);
    // Pads "AB" to four bytes with the given '@' (0x40) instead of 0xFF.
    SetBufStr("AB", 4, index, buf, false, '@');
    EXPECT_EQ(Hex(Bytes(buf, buf + index)), Hex({0xFE, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x41, 0x42, 0x40, 0x40}));

    // Index 4 is the float just written. GetBufFloat must move the index to 8 even while it
    // returns the default, so GetBufDouble lands on the 8-byte double.
    index = 4;
    EXPECT_EQ(GetBufFloat(index, buf, 3.0f), 3.0f);
    EXPECT_EQ(GetBufDouble(index, buf, 4.0), 4.0);
    unsigned char real[8];
    index = 0;
    // A plain value survives the round trip, and the read advances by 8.
    SetBufDouble(-2.5, index, real);
    index = 0;
    EXPECT_EQ(GetBufDouble(index, real), -2.5);
    EXPECT_EQ(index, 8);
}

// advance is the number of bytes the read must consume, checked even when the default comes back.
struct ReadCase {
    const char* name;
    Bytes data;
    std::function<double(const tN2kMsg&, int&)> read;
    double expected;
    int advance;
};

// Each reader multiplies the raw code by the precision and returns def for the type's N/A code.
// For example, 0xFF read as a signed byte is -1, and at precision 2 that gives -2. The integer
// readers return the raw code, so 0x7FFF comes back as 32767 and not as the default. A NaN float
// also yields the default, and -7.0f compares equal to def because -7 is exact in both types.
TEST(N2kMsgTest, ReadersDecodeSignednessAndNotAvailable)
{
    const double def = -7.0;
    const ReadCase cases[] = {
        {"3-byte minus one", {0xFF, 0xFF, 0xFF}, [&](const tN2kMsg& m, int& i) { return m.Get3ByteDouble(1, i, def); },
         -1, 3},
        {"3-byte N/A", {0xFF, 0xFF, 0x7F}, [&](const tN2kMsg& m, int& i) { return m.Get3ByteDouble(1, i, def); }, def, 3},
        {"3-byte positive", {0x01, 0x02, 0x03}, [&](const tN2kMsg& m, int& i) { return m.Get3ByteDouble(1, i, def); },
         0x030201, 3},
        {"2-byte lowest", {0x00, 0x80}, [&](const tN2kMsg& m, int& i) { return m.Get2ByteDouble(1, i, def); }, -32768, 2},
        {"2-byte N/A", {0xFF, 0x7F}, [&](const tN2kMsg& m, int& i) { return m.Get2ByteDouble(1, i, def); }, def, 2},
        {"2-byte unsigned", {0xFE, 0xFF}, [&](const tN2kMsg& m, int& i) { return m.Get2ByteUDouble(1, i, def); }, 65534,
         2},
        {"2-byte unsigned N/A", {0xFF, 0xFF}, [&](const tN2kMsg& m, int& i) { return m.Get2ByteUDouble(1, i, def); },
         def, 2},
        {"1-byte signed", {0xFF}, [&](const tN2kMsg& m, int& i) { return m.Get1ByteDouble(2, i, def); }, -2, 1},
        {"1-byte signed N/A", {0x7F}, [&](const tN2kMsg& m, int& i) { return m.Get1ByteDouble(2, i, def); }, def, 1},
        {"1-byte unsigned", {0xFE}, [&](const tN2kMsg& m, int& i) { return m.Get1ByteUDouble(1, i, def); }, 254, 1},
        {"1-byte unsigned N/A", {0xFF}, [&](const tN2kMsg& m, int& i) { return m.Get1ByteUDouble(1, i, def); }, def, 1},
        {"4-byte signed lowest", {0x00, 0x00, 0x00, 0x80},
         [&](const tN2kMsg& m, int& i) { return m.Get4ByteDouble(1, i, def); }, -2147483648.0, 4},
        {"4-byte signed N/A", {0xFF, 0xFF, 0xFF, 0x7F},
         [&](const tN2kMsg& m, int& i) { return m.Get4ByteDouble(1, i, def); }, def, 4},
        {"4-byte unsigned", {0xFE, 0xFF, 0xFF, 0xFF},
         [&](const tN2kMsg& m, int& i) { return m.Get4ByteUDouble(1, i, def); }, 4294967294.0, 4},
        {"4-byte unsigned N/A", {0xFF, 0xFF, 0xFF, 0xFF},
         [&](const tN2kMsg& m, int& i) { return m.Get4ByteUDouble(1, i, def); }, def, 4},
        {"8-byte minus one", Bytes(8, 0xFF), [&](const tN2kMsg& m, int& i) { return m.Get8ByteDouble(1, i, def); }, -1,
         8},
        {"8-byte N/A", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         [&](const tN2kMsg& m, int& i) { return m.Get8ByteDouble(1, i, def); }, def, 8},
        {"float", {0x00, 0x00, 0x80, 0x3F}, [](const tN2kMsg& m, int& i) { return m.GetFloat(i, -7.0f); }, 1.0, 4},
        {"float N/A", {0xFF, 0xFF, 0xFF, 0x7F}, [](const tN2kMsg& m, int& i) { return m.GetFloat(i, -7.0f); }, def, 4},
        {"float NaN", {0x00, 0x00, 0xC0, 0x7F}, [](const tN2kMsg& m, int& i) { return m.GetFloat(i, -7.0f); }, def, 4},
        {"integer readers keep N/A codes raw", {0xFF, 0x7F},
         [](const tN2kMsg& m, int& i) { return m.Get2ByteInt(i, 1); }, 32767, 2},
        {"2-byte unsigned integer", {0xFF, 0xFF}, [](const tN2kMsg& m, int& i) { return m.Get2ByteUInt(i, 1); }, 65535,
         2},
        {"3-byte unsigned integer", {0x01, 0x02, 0x03}, [](const tN2kMsg& m, int& i) { return m.Get3ByteUInt(i, 1); },
         0x030201, 3},
        {"4-byte unsigned integer", {0x78, 0x56, 0x34, 0x12},
         [](const tN2kMsg& m, int& i) { return m.Get4ByteUInt(i, 1); }, 0x12345678, 4},
        {"8-byte unsigned integer", {0, 0, 0, 0, 0, 0, 0x01, 0x81},
         [](const tN2kMsg& m, int& i) { return static_cast<double>(m.GetUInt64(i, 1)); },
         static_cast<double>(0x8101000000000000ULL), 8},
        {"byte", {0xFE}, [](const tN2kMsg& m, int& i) { return m.GetByte(i); }, 254, 1},
    };
    // Every case starts at index 0, so the index afterwards equals the bytes consumed.
    for (const auto& c : cases) {
        const tN2kMsg message = WithData(c.data);
        int index = 0;
        EXPECT_EQ(c.read(message, index), c.expected) << c.name;
        EXPECT_EQ(index, c.advance) << c.name;
    }
}

// Every reader at a position where its width no longer fits: the default, and
// Index where it was. DataLen is only a claim and may be 255 or negative.
TEST(N2kMsgTest, ReadersRefuseOutsideTheDataAndKeepIndex)
{
    // 12345 is exact as a float too, so the GetFloat row can be compared with the same def.
    const double def = 12345.0;
    struct Reader {
        const char* name;
        int width;
        std::function<double(const tN2kMsg&, int&)> read;
    };
    const Reader readers[] = {
        {"GetByte", 1, [](const tN2kMsg& m, int& i) { return m.GetByte(i) == -1 ? 12345.0 : 0.0; }},
        {"Get2ByteInt", 2, [](const tN2kMsg& m, int& i) { return m.Get2ByteInt(i, 12345); }},
        {"Get2ByteUInt", 2, [](const tN2kMsg& m, int& i) { return m.Get2ByteUInt(i, 12345); }},
        {"Get3ByteUInt", 3, [](const tN2kMsg& m, int& i) { return m.Get3ByteUInt(i, 12345); }},
        {"Get4ByteUInt", 4, [](const tN2kMsg& m, int& i) { return m.Get4ByteUInt(i, 12345); }},
        {"GetUInt64", 8, [](const tN2kMsg& m, int& i) { return static_cast<double>(m.GetUInt64(i, 12345)); }},
        {"GetFloat", 4, [](const tN2kMsg& m, int& i) { return m.GetFloat(i, 12345.0f); }},
        {"Get1ByteUDouble", 1, [&](const tN2kMsg& m, int& i) { return m.Get1ByteUDouble(1, i, def); }},
        {"Get1ByteDouble", 1, [&](const tN2kMsg& m, int& i) { return m.Get1ByteDouble(1, i, def); }},
        {"Get2ByteUDouble", 2, [&](const tN2kMsg& m, int& i) { return m.Get2ByteUDouble(1, i, def); }},
        {"Get2ByteDouble", 2, [&](const tN2kMsg& m, int& i) { return m.Get2ByteDouble(1, i, def); }},
        {"Get3ByteDouble", 3, [&](const tN2kMsg& m, int& i) { return m.Get3ByteDouble(1, i, def); }},
        {"Get4ByteUDouble", 4, [&](const tN2kMsg& m, int& i) { return m.Get4ByteUDouble(1, i, def); }},
        {"Get4ByteDouble", 4, [&](const tN2kMsg& m, int& i) { return m.Get4ByteDouble(1, i, def); }},
        {"Get8ByteDouble", 8, [&](const tN2kMsg& m, int& i) { return m.Get8ByteDouble(1, i, def); }},
    };
    // index gives the start for a reader of the given width. The first two rows start one byte
    // short of the end: with DataLen 9 and width 2 the start is 8, which would need byte 9.
    struct Position {
        const char* name;
        int dataLen;
        std::function<int(int width)> index;
    };
    const Position positions[] = {
        {"last bytes missing", 9, [](int width) { return 9 - width + 1; }},
        {"past the 223 bytes with DataLen 255", 255, [](int width) { return tN2kMsg::MaxDataLen - width + 1; }},
        {"negative index", 9, [](int) { return -1; }},
        {"negative DataLen", -4, [](int) { return 0; }},
        {"index far beyond", 9, [](int) { return 1 << 30; }},
    };
    for (const auto& position : positions) {
        tN2kMsg message;
        // The 0x11 filler makes a read that wrongly passes return a value other than 12345.
        std::memset(message.Data, 0x11, sizeof message.Data);
        message.DataLen = position.dataLen;
        for (const auto& reader : readers) {
            const int start = position.index(reader.width);
            int index = start;
            EXPECT_EQ(reader.read(message, index), def) << reader.name << ", " << position.name;
            EXPECT_EQ(index, start) << reader.name << ", " << position.name;
        }
    }
    // Up to the last byte still reads, whatever DataLen claims.
    tN2kMsg message;
    // With DataLen claiming 255, a 2-byte read at 221 still succeeds because it ends exactly at
    // the 223-byte capacity.
    message.DataLen = 255;
    message.Data[221] = 0x34;
    message.Data[222] = 0x12;
    int index = 221;
    EXPECT_EQ(message.Get2ByteUInt(index, 0), 0x1234);
    EXPECT_EQ(index, 223);
}

TEST(N2kMsgTest, AddersNeverPassTheCapacity)
{
    // 222 bytes leave exactly one free byte. Every adder in the list below needs at least two, and
    // AddVarStr("A") needs three.
    const Bytes filler(222, 0x11);
    const std::function<void(tN2kMsg&)> twoOrMore[] = {
        [](tN2kMsg& m) { m.Add2ByteInt(1); },        [](tN2kMsg& m) { m.Add2ByteUInt(1); },
        [](tN2kMsg& m) { m.Add3ByteInt(1); },        [](tN2kMsg& m) { m.Add4ByteUInt(1); },
        [](tN2kMsg& m) { m.AddUInt64(1); },          [](tN2kMsg& m) { m.AddFloat(1); },
        [](tN2kMsg& m) { m.Add2ByteUDouble(1, 1); }, [](tN2kMsg& m) { m.Add2ByteDouble(1, 1); },
        [](tN2kMsg& m) { m.Add3ByteDouble(1, 1); },  [](tN2kMsg& m) { m.Add4ByteUDouble(1, 1); },
        [](tN2kMsg& m) { m.Add4ByteDouble(1, 1); },  [](tN2kMsg& m) { m.Add8ByteDouble(1, 1); },
        [](tN2kMsg& m) { m.AddStr("AB", 2); },       [](tN2kMsg& m) { m.AddVarStr("A"); },
    };
    int which = 0;
    for (const auto& add : twoOrMore) {
        tN2kMsg message = WithData(filler);
        // The sentinel in the one free byte shows that a refused adder writes nothing at all, not
        // just that DataLen stays put.
        message.Data[222] = 0x22;
        add(message);
        EXPECT_EQ(message.DataLen, 222) << "adder " << which;
        EXPECT_EQ(message.Data[222], 0x22) << "adder " << which;
        ++which;
    }

    tN2kMsg full = WithData(filler);
    // The first one-byte adder fills the last byte to 223. The next two find no room and leave it
    // as 0x33.
    full.AddByte(0x33);
    full.AddByte(0x44);
    full.Add1ByteDouble(1, 1);
    EXPECT_EQ(full.DataLen, 223);
    EXPECT_EQ(full.Data[222], 0x33);

    // A large fixed length, and a DataLen that no adder can trust.
    tN2kMsg message;
    // A fixed length of 224 exceeds the capacity, so nothing is written, not even a cut field.
    message.AddStr("A", 224);
    EXPECT_EQ(message.DataLen, 0);
    // With DataLen outside 0..MaxDataLen, every adder refuses and DataLen keeps the bad value.
    message.DataLen = 255;
    message.AddByte(1);
    message.AddVarStr("A");
    message.AddBuf("A", 1);
    EXPECT_EQ(message.DataLen, 255);
    message.DataLen = -1;
    message.AddByte(1);
    message.AddBuf("A", 1);
    EXPECT_EQ(message.DataLen, -1);
}

TEST(N2kMsgTest, AddBufAndAddVarStrCutToWhatFits)
{
    // 220 + 5 exceeds 223, so AddBuf keeps only the first three bytes instead of refusing.
    const Bytes filler(220, 0x11);
    tN2kMsg message = WithData(filler);
    const uint8_t more[] = {1, 2, 3, 4, 5};
    message.AddBuf(more, sizeof more);
    EXPECT_EQ(message.DataLen, 223);
    EXPECT_EQ(Hex(Bytes(message.Data + 220, message.Data + 223)), Hex({1, 2, 3}));

    // 300 characters would wrap the one length byte; the field is cut so that
    // it ends within the data and its length byte matches.
    const std::string text(300, 'x');
    // At start 221 only two bytes remain, and the field shrinks to its bare header: length 2, type
    // 1, no text.
    for (const int start : {0, 100, 221}) {
        tN2kMsg varText = WithData(Bytes(start, 0x11));
        varText.AddVarStr(text.c_str());
        EXPECT_EQ(varText.DataLen, tN2kMsg::MaxDataLen) << start;
        EXPECT_EQ(varText.Data[start], tN2kMsg::MaxDataLen - start) << start;
        EXPECT_EQ(varText.Data[start + 1], 1) << start;
        int index = start;
        // The 400-byte buffer is larger than any field, so the whole cut text must come back. For
        // example, at start 0 the length byte is 223 and the text holds 221 characters.
        size_t size = 400;
        char read[400];
        ASSERT_TRUE(varText.GetVarStr(size, read, index)) << start;
        EXPECT_EQ(index, tN2kMsg::MaxDataLen);
        EXPECT_EQ(std::string(read), std::string(tN2kMsg::MaxDataLen - start - 2, 'x'));
    }
}

TEST(N2kMsgTest, FixedTextStopsAtZeroOrAt)
{
    // Over five bytes, the text ends at the '@' (0x40). Everything from there to the end of the
    // buffer, including its sixth byte, is zeroed, yet the index still moves past all five bytes.
    const tN2kMsg message = WithData({0x41, 0x42, 0x40, 0x43, 0x44, 0x45});
    int index = 0;
    char buf[6];
    std::memset(buf, 0x55, sizeof buf);
    ASSERT_TRUE(message.GetStr(buf, 5, index));
    EXPECT_EQ(index, 5);
    EXPECT_STREQ(buf, "AB");
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(buf[i], 0) << i;
    }
    // Only one byte left.
    EXPECT_FALSE(message.GetStr(buf, 2, index));
    EXPECT_EQ(index, 5);
    EXPECT_STREQ(buf, "");
}

TEST(N2kMsgTest, BoundedTextCopiesWhatFitsAndStopsAtTheGivenEnd)
{
    // The 0xFF at index 4 lets the cases tell a stop at 0xFF from a stop at the given length or
    // end character.
    const tN2kMsg message = WithData({0x41, 0x42, 0x43, 0x44, 0xFF, 0x45, 0x46});
    struct Case {
        const char* name;
        size_t bufSize;
        size_t len;
        unsigned char nulChar;
        const char* expected;
    };
    const Case cases[] = {
        {"stops at 0xFF", 16, 7, 0xFF, "ABCD"},
        {"0xFF kept when another end is given", 16, 4, 0x00, "ABCD"},
        {"at most bufSize - 1 characters", 3, 7, 0xFF, "AB"},
        {"stops at the given character", 16, 7, 'C', "AB"},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, 0x55, sizeof buf);
        int index = 0;
        ASSERT_TRUE(message.GetStr(c.bufSize, buf, c.len, c.nulChar, index)) << c.name;
        EXPECT_EQ(index, static_cast<int>(c.len)) << c.name;
        EXPECT_STREQ(buf, c.expected) << c.name;
        // Every byte after the copied text up to bufSize must be zero, so the result is always
        // terminated.
        for (size_t i = std::strlen(c.expected); i < c.bufSize; ++i) {
            EXPECT_EQ(buf[i], 0) << c.name << " byte " << i;
        }
    }

    int index = 2;
    // A null buffer of size 0 only skips the field. From index 2, five bytes reach index 7, the
    // end of the data.
    EXPECT_TRUE(message.GetStr(0, nullptr, 5, 0xFF, index));
    EXPECT_EQ(index, 7);
    // Skipping is bounded as well.
    index = 3;
    // From index 3, five bytes would need byte 7, so the skip fails.
    EXPECT_FALSE(message.GetStr(0, nullptr, 5, 0xFF, index));
    char buf[4] = "xyz";
    // A length of size_t(-1) must not wrap the bounds test. The call fails, keeps index 3 and
    // still clears the buffer.
    EXPECT_FALSE(message.GetStr(sizeof buf, buf, static_cast<size_t>(-1), 0xFF, index));
    EXPECT_EQ(index, 3);
    EXPECT_STREQ(buf, "");
}

TEST(N2kMsgTest, VariableTextRefusesBadLengthsAndKeepsIndex)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    // A variable field is a length byte that counts itself and the type byte, then type 0x01, then
    // the text. Each case breaks one of these rules or runs past the data.
    const Case bad[] = {
        {"length 0", {0x00, 0x01, 0x41, 0x42}},
        {"length 1", {0x01, 0x01, 0x41, 0x42}},
        {"text past the data", {0x06, 0x01, 0x41, 0x42}},
        {"length 255", {0xFF, 0x01, 0x41}},
        {"type not ASCII", {0x04, 0x00, 0x41, 0x42}},
        {"no type byte", {0x04}},
        {"nothing", {}},
    };
    for (const auto& c : bad) {
        // A leading byte puts the field at index 1, so "keeps index" is not just a return to 0.
        Bytes data{0x99};  // the field starts at index 1
        data.insert(data.end(), c.data.begin(), c.data.end());
        const tN2kMsg message = WithData(data);
        char text[8] = "unset";
        size_t size = sizeof text;
        int index = 1;
        EXPECT_FALSE(message.GetVarStr(size, text, index)) << c.name;
        // On failure size is set to 0 and the text emptied, so a caller cannot use stale contents.
        EXPECT_EQ(size, 0u) << c.name;
        EXPECT_EQ(index, 1) << c.name;
        EXPECT_STREQ(text, "") << c.name;

        size = 0;
        EXPECT_FALSE(message.GetVarStr(size, nullptr, index)) << c.name;
        EXPECT_EQ(index, 1) << c.name;
    }

    // Two fields back to back: "Hello" fills its declared 7 bytes, and "A" is followed by 0xFF
    // padding inside its declared 4.
    const tN2kMsg message = WithData({0x07, 0x01, 'H', 'e', 'l', 'l', 'o', 0x04, 0x01, 'A', 0xFF});
    int index = 0;
    size_t size = 0;
    // A null buffer with size 0 reports the text length, 5, and still moves past the field to 7.
    EXPECT_TRUE(message.GetVarStr(size, nullptr, index));  // sizing pass
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(index, 7);
    char small[3];
    size = sizeof small;
    index = 0;
    // The text is cut to size - 1 characters, but size still reports the full 5 and the index
    // skips the whole field.
    EXPECT_TRUE(message.GetVarStr(size, small, index));
    EXPECT_STREQ(small, "He");
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(index, 7);
    char padded[8];
    size = sizeof padded;
    // The 0xFF inside the second field ends the text. The index goes 7 + 4 = 11.
    EXPECT_TRUE(message.GetVarStr(size, padded, index));
    EXPECT_STREQ(padded, "A");
    EXPECT_EQ(index, 11);
}

TEST(N2kMsgTest, ConstructionAndResetKeepTheHeaderRules)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    // The fake clock starts at 1 s, so after 500 ms a new message is stamped 1500.
    clock.Advance(std::chrono::milliseconds(500));

    struct Case {
        int requested;
        int dataLen;
    };
    // Requested lengths 0 to 222 are kept and filled with 0xFF. 223, negative and larger values
    // give an empty payload.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{222, 222}, Case{223, 0}, Case{-1, 0}, Case{1000, 0}}) {
        const tN2kMsg message(15, 6, 127250, c.requested);
        EXPECT_EQ(message.DataLen, c.dataLen) << c.requested;
        for (int i = 0; i < message.DataLen; ++i) {
            ASSERT_EQ(message.Data[i], 0xFF) << c.requested;
        }
    }

    tN2kMsg message(22, 9, 130306);
    // The requested priority 9 is stored as 1, and the destination starts as 0xFF.
    EXPECT_EQ(message.Priority, 1);
    EXPECT_EQ(message.Source, 22);
    EXPECT_EQ(message.Destination, 0xFF);
    EXPECT_EQ(message.PGN, 130306u);
    EXPECT_EQ(message.MsgTime, 1500u);

    message.Destination = 40;
    message.AddByte(1);
    // Clear empties the data and zeroes the PGN and time but keeps priority, source and
    // destination.
    message.Clear();
    EXPECT_EQ(message.PGN, 0u);
    EXPECT_EQ(message.DataLen, 0);
    EXPECT_EQ(message.MsgTime, 0u);
    EXPECT_EQ(message.Priority, 1);
    EXPECT_EQ(message.Source, 22);
    EXPECT_EQ(message.Destination, 40);

    clock.Advance(std::chrono::milliseconds(20));
    message.AddByte(1);
    // SetPGN empties the data and stamps MsgTime with the current fake time, 1500 + 20 = 1520.
    message.SetPGN(127245);
    EXPECT_EQ(message.PGN, 127245u);
    EXPECT_EQ(message.DataLen, 0);
    EXPECT_EQ(message.MsgTime, 1520u);

    message.AddByte(1);
    // Init takes priority, PGN, source and destination. The priority 10 is stored as 2 and the
    // data is emptied.
    message.Init(10, 59904, 15, 40);
    EXPECT_EQ(message.Priority, 2);
    EXPECT_EQ(message.PGN, 59904u);
    EXPECT_EQ(message.Source, 15);
    EXPECT_EQ(message.Destination, 40);
    EXPECT_EQ(message.DataLen, 0);
    EXPECT_EQ(message.MsgTime, 1520u);

    message.AddByte(1);
    message.AddByte(2);
    message.Data[2] = 0x33;
    // ResetData refills only the current DataLen bytes with 0xFF, keeps DataLen at 2 and leaves
    // byte 2 untouched.
    message.ResetData();
    EXPECT_EQ(Hex(Of(message)), Hex({0xFF, 0xFF}));
    EXPECT_EQ(message.Data[2], 0x33);
}

TEST(N2kMsgTest, InPlaceSettersWriteOnlyValidData)
{
    // Setters only overwrite bytes already within DataLen (3 here) and never extend the payload.
    tN2kMsg message = WithData({1, 2, 3});
    int index = 1;
    EXPECT_TRUE(message.Set2ByteUInt(0xBBAA, index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(message.SetByte(9, index));
    EXPECT_EQ(index, 3);
    index = 2;
    // Index 2 with width 2 would need byte 3, past DataLen. The call fails and keeps the index.
    EXPECT_FALSE(message.Set2ByteUInt(0xFFFF, index));
    EXPECT_EQ(index, 2);
    index = -1;
    EXPECT_FALSE(message.SetByte(9, index));
    index = 0;
    EXPECT_TRUE(message.SetByte(9, index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Hex(Of(message)), Hex({9, 0xAA, 0xBB}));
    // Byte 3 is still 0, so the refused write at index 2 touched nothing past DataLen.
    EXPECT_EQ(message.Data[3], 0);
}

TEST(N2kMsgTest, MillisecondsFollowTheSteadyClockAndWrapAt32Bits)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    const uint64_t start = N2kMillis64();
    EXPECT_EQ(start, 1000u);  // the fake steady clock starts at 1 s
    // 2999 µs gives 2 ms, so sub-millisecond time is dropped.
    clock.Advance(std::chrono::microseconds(2999));
    EXPECT_EQ(N2kMillis64(), start + 2);
    // A 2^32 ms jump shows N2kMillis64 keeps the full count while the 32-bit N2kMillis wraps back
    // to start + 2.
    clock.Advance(std::chrono::milliseconds(0x100000000LL));
    EXPECT_EQ(N2kMillis64(), start + 2 + 0x100000000ULL);
    EXPECT_EQ(N2kMillis(), static_cast<uint32_t>(start + 2));
}
}  // namespace
