/*
 * Builds and reads NMEA 2000 message payloads: free helpers write or read little-endian integers,
 * scaled doubles, IEEE floats and strings at a running index, and tN2kMsg appends fields at
 * DataLen and reads them at an index the caller holds. A scaled write divides by the precision,
 * rounds, and turns a value outside the field's range into its out-of-range code; a scaled read
 * turns the field's N/A code into the caller's default. The adders check for room before writing
 * and the getters check against the data length clamped by DataLimit, so a full message drops a
 * field whole and a short one yields the default or a failure. Message times are milliseconds of
 * the steady clock.
 */
#include "nmea2000/stack/N2kMsg.h"

#include "core/Clock.h"
#include "core/Round.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// Milliseconds since the steady clock's epoch; the clock is monotonic, so this is not a time of
// day.
uint64_t N2kMillis64()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Steady().time_since_epoch()).count());
}

uint32_t N2kMillis()
{
    // The cast keeps the low 32 bits, so this value wraps after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(N2kMillis64());
}

namespace {
// Writes the low byte first, e.g. v 0x1234 with width 2 gives buf[index] 0x34 and buf[index+1]
// 0x12, then moves index past the field; there is no bounds test, so the caller must make sure
// width bytes fit.
void PutLittleEndian(uint64_t v, int width, int& index, unsigned char* buf)
{
    for (int i = 0; i < width; ++i) {
        buf[index + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    index += width;
}

// Assembles the bytes low first into an unsigned value with zero upper bits; no sign extension
// happens here, so signed readers cast or extend the result themselves.
uint64_t TakeLittleEndian(int width, int& index, const unsigned char* buf)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= static_cast<uint64_t>(buf[index + i]) << (8 * i);
    }
    index += width;
    return v;
}

// The range test runs on the rounded double, before any conversion, so NaN,
// infinity and huge quotients take the out-of-range code instead of an
// undefined float-to-integer conversion.
int64_t ScaledRaw(double v, double precision, double min, double maxExclusive, int64_t outOfRange)
{
    const double rounded = ovp::round(v / precision);
    // The callers' upper bounds stop two below the type's top, e.g. 254 for one unsigned byte and
    // 126 for a signed one, so the two highest codes never come from a valid value; example: 1.5
    // with precision 0.0001 gives 15000, inside the two-byte signed range.
    if (rounded >= min && rounded < maxExclusive) {
        return static_cast<int64_t>(rounded);
    }
    return outOfRange;
}

// The characters of str up to its end, then pad up to len bytes.
void CopyPadded(const char* str, int len, unsigned char* out, unsigned char pad)
{
    int i = 0;
    if (str != nullptr) {
        for (; i < len && str[i] != '\0'; ++i) {
            out[i] = static_cast<unsigned char>(str[i]);
        }
    }
    // Pads what the text did not fill, e.g. "AB" with len 4 and pad 0xFF gives 'A','B',0xFF,0xFF;
    // no terminator is written.
    for (; i < len; ++i) {
        out[i] = pad;
    }
}

int DataLimit(int dataLen)
{
    // A negative or oversized DataLen is clamped to 0..MaxDataLen, so memset and reads never reach
    // past Data.
    return std::clamp(dataLen, 0, tN2kMsg::MaxDataLen);
}
}  // namespace

// ---- Byte-order functions ----

void SetBuf2ByteInt(int16_t v, int& index, unsigned char* buf)
{
    // The unsigned cast keeps the two's-complement pattern: -2 becomes 0xFFFE and is sent as FE
    // FF.
    PutLittleEndian(static_cast<uint16_t>(v), 2, index, buf);
}

void SetBuf2ByteUInt(uint16_t v, int& index, unsigned char* buf)
{
    PutLittleEndian(v, 2, index, buf);
}

void SetBuf3ByteInt(int32_t v, int& index, unsigned char* buf)
{
    // Only the low three bytes are written, so -1 goes out as FF FF FF and the top byte of the
    // 32-bit value is dropped.
    PutLittleEndian(static_cast<uint32_t>(v), 3, index, buf);
}

void SetBuf4ByteUInt(uint32_t v, int& index, unsigned char* buf)
{
    PutLittleEndian(v, 4, index, buf);
}

void SetBufUInt64(uint64_t v, int& index, unsigned char* buf)
{
    PutLittleEndian(v, 8, index, buf);
}

void SetBuf1ByteDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, -128.0, 126.0, N2kInt8OR);
    // A negative raw value keeps its bit pattern through the cast, e.g. -3 is sent as 0xFD.
    PutLittleEndian(static_cast<uint8_t>(raw), 1, index, buf);
}

void SetBuf1ByteUDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, 0.0, 254.0, N2kUInt8OR);
    PutLittleEndian(static_cast<uint8_t>(raw), 1, index, buf);
}

void SetBuf2ByteDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, -32768.0, 32766.0, N2kInt16OR);
    PutLittleEndian(static_cast<uint16_t>(raw), 2, index, buf);
}

void SetBuf2ByteUDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, 0.0, 65534.0, N2kUInt16OR);
    PutLittleEndian(static_cast<uint16_t>(raw), 2, index, buf);
}

void SetBuf3ByteDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, -8388608.0, 8388606.0, N2kInt24OR);
    PutLittleEndian(static_cast<uint32_t>(raw) & 0xFFFFFF, 3, index, buf);
}

void SetBuf4ByteDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, -2147483648.0, 2147483646.0, N2kInt32OR);
    PutLittleEndian(static_cast<uint32_t>(raw), 4, index, buf);
}

void SetBuf4ByteUDouble(double v, double precision, int& index, unsigned char* buf)
{
    const int64_t raw = ScaledRaw(v, precision, 0.0, 4294967294.0, N2kUInt32OR);
    PutLittleEndian(static_cast<uint32_t>(raw), 4, index, buf);
}

void SetBuf8ByteDouble(double v, double precision, int& index, unsigned char* buf)
{
    // Truncated, not rounded. 2^63 is exact as a double; the test runs on the
    // double so NaN, infinity and anything outside int64 take the N/A code.
    const double quotient = v / precision;
    int64_t raw = N2kInt64NA;
    if (quotient >= -9223372036854775808.0 && quotient < 9223372036854775808.0) {
        // The conversion truncates toward zero: a quotient of 2.7 gives 2 and -2.7 gives -2.
        raw = static_cast<int64_t>(quotient);
    }
    PutLittleEndian(static_cast<uint64_t>(raw), 8, index, buf);
}

void SetBufDouble(double v, int& index, unsigned char* buf)
{
    // N2kDoubleNA is sent as the 64-bit integer N/A pattern; any other value goes out as its raw
    // IEEE bits.
    uint64_t bits = static_cast<uint64_t>(N2kInt64NA);
    if (v != N2kDoubleNA) {
        std::memcpy(&bits, &v, sizeof bits);
    }
    PutLittleEndian(bits, 8, index, buf);
}

void SetBufFloat(float v, int& index, unsigned char* buf)
{
    // As with doubles: N2kFloatNA becomes the float N/A bit pattern, other values their raw IEEE
    // bits.
    uint32_t bits = N2kFloatNABits;
    if (v != N2kFloatNA) {
        std::memcpy(&bits, &v, sizeof bits);
    }
    PutLittleEndian(bits, 4, index, buf);
}

void SetBufStr(const char* str, int len, int& index, unsigned char* buf, bool /*UsePgm*/, unsigned char padChar)
{
    // The UsePgm flag is ignored; a length below 1 writes nothing and leaves index where it was.
    if (len < 1) {
        return;
    }
    CopyPadded(str, len, buf + index, padChar);
    index += len;
}

int16_t GetBuf2ByteInt(int& index, const unsigned char* buf)
{
    return static_cast<int16_t>(TakeLittleEndian(2, index, buf));
}

uint16_t GetBuf2ByteUInt(int& index, const unsigned char* buf)
{
    return static_cast<uint16_t>(TakeLittleEndian(2, index, buf));
}

uint32_t GetBuf3ByteUInt(int& index, const unsigned char* buf)
{
    return static_cast<uint32_t>(TakeLittleEndian(3, index, buf));
}

uint32_t GetBuf4ByteUInt(int& index, const unsigned char* buf)
{
    return static_cast<uint32_t>(TakeLittleEndian(4, index, buf));
}

uint64_t GetBuf8ByteUInt(int& index, const unsigned char* buf)
{
    return TakeLittleEndian(8, index, buf);
}

double GetBuf1ByteDouble(double precision, int& index, const unsigned char* buf, double def)
{
    // Casting to int8_t sign-extends the byte: 0xFE becomes -2, so the result is precision times
    // -2.
    const auto raw = static_cast<int8_t>(TakeLittleEndian(1, index, buf));
    return raw == N2kInt8NA ? def : precision * raw;
}

double GetBuf1ByteUDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const auto raw = static_cast<uint8_t>(TakeLittleEndian(1, index, buf));
    return raw == N2kUInt8NA ? def : precision * raw;
}

double GetBuf2ByteDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const int16_t raw = GetBuf2ByteInt(index, buf);
    return raw == N2kInt16NA ? def : precision * raw;
}

double GetBuf2ByteUDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const uint16_t raw = GetBuf2ByteUInt(index, buf);
    return raw == N2kUInt16NA ? def : precision * raw;
}

double GetBuf3ByteDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const auto raw = static_cast<int32_t>(GetBuf3ByteUInt(index, buf));
    // The N/A test runs on the unsigned 24-bit pattern, before sign extension.
    if (raw == N2kInt24NA) {
        return def;
    }
    // Bit 23 marks a negative value: 0xFFFFFE minus 0x1000000 gives -2.
    const int32_t signedRaw = (raw & 0x800000) != 0 ? raw - 0x1000000 : raw;
    return precision * signedRaw;
}

double GetBuf4ByteDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const auto raw = static_cast<int32_t>(GetBuf4ByteUInt(index, buf));
    return raw == N2kInt32NA ? def : precision * raw;
}

double GetBuf4ByteUDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const uint32_t raw = GetBuf4ByteUInt(index, buf);
    return raw == N2kUInt32NA ? def : precision * raw;
}

double GetBuf8ByteDouble(double precision, int& index, const unsigned char* buf, double def)
{
    const auto raw = static_cast<int64_t>(GetBuf8ByteUInt(index, buf));
    return raw == N2kInt64NA ? def : precision * static_cast<double>(raw);
}

double GetBufDouble(int& index, const unsigned char* buf, double def)
{
    const uint64_t bits = GetBuf8ByteUInt(index, buf);
    if (bits == static_cast<uint64_t>(N2kInt64NA)) {
        return def;
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // A NaN in the data also yields def, so callers see one not-available value.
    return std::isnan(v) ? def : v;
}

float GetBufFloat(int& index, const unsigned char* buf, float def)
{
    const uint32_t bits = GetBuf4ByteUInt(index, buf);
    if (bits == N2kFloatNABits) {
        return def;
    }
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return std::isnan(v) ? def : v;
}

// ---- tN2kMsg ----

tN2kMsg::tN2kMsg(unsigned char source, unsigned char priority, unsigned long pgn, int dataLen)
    : Priority(priority & 7), PGN(pgn), Source(source), Destination(0xFF), DataLen(0), Data{}, MsgTime(N2kMillis())
{
    // Only a dataLen of 1 to MaxDataLen-1 presets the length and fills it with 0xFF; any other
    // value leaves the message empty. The priority is kept to three bits, e.g. 10 becomes 2.
    if (dataLen > 0 && dataLen < MaxDataLen) {
        DataLen = dataLen;
        ResetData();
    }
}

void tN2kMsg::Clear()
{
    // Only the length is reset; the old bytes stay in Data but CanRead no longer reaches them.
    // Priority, Source and Destination are kept.
    PGN = 0;
    DataLen = 0;
    MsgTime = 0;
}

void tN2kMsg::SetPGN(unsigned long pgn)
{
    // Clear zeroes MsgTime, so the timestamp is taken after it; the sender fields survive a
    // SetPGN.
    Clear();
    PGN = pgn;
    MsgTime = N2kMillis();
}

void tN2kMsg::Init(unsigned char priority, unsigned long pgn, unsigned char source, unsigned char destination)
{
    Priority = priority & 7;
    Clear();
    PGN = pgn;
    Source = source;
    Destination = destination;
    MsgTime = N2kMillis();
}

void tN2kMsg::ResetData()
{
    // Fills only the first DataLen bytes with 0xFF, the all-ones pattern the field N/A codes use.
    std::memset(Data, 0xFF, static_cast<size_t>(DataLimit(DataLen)));
}

bool tN2kMsg::CanAdd(int n) const
{
    // Written as DataLen <= MaxDataLen - n so the sum cannot overflow; with DataLen at
    // MaxDataLen-3, a 4-byte field is refused whole rather than written in part.
    return DataLen >= 0 && DataLen <= MaxDataLen - n;
}

bool tN2kMsg::CanRead(int index, int n) const
{
    // Example: DataLen 8, index 6, n 4 gives 6 <= 4, false, so the read does not happen.
    return index >= 0 && index <= DataLimit(DataLen) - n;
}

void tN2kMsg::AddByte(unsigned char v)
{
    // A full message drops the byte silently; callers get no error.
    if (CanAdd(1)) {
        Data[DataLen++] = v;
    }
}

void tN2kMsg::Add2ByteInt(int16_t v)
{
    if (CanAdd(2)) {
        SetBuf2ByteInt(v, DataLen, Data);
    }
}

void tN2kMsg::Add2ByteUInt(uint16_t v)
{
    if (CanAdd(2)) {
        SetBuf2ByteUInt(v, DataLen, Data);
    }
}

void tN2kMsg::Add3ByteInt(int32_t v)
{
    if (CanAdd(3)) {
        SetBuf3ByteInt(v, DataLen, Data);
    }
}

void tN2kMsg::Add4ByteUInt(uint32_t v)
{
    if (CanAdd(4)) {
        SetBuf4ByteUInt(v, DataLen, Data);
    }
}

void tN2kMsg::AddUInt64(uint64_t v)
{
    if (CanAdd(8)) {
        SetBufUInt64(v, DataLen, Data);
    }
}

void tN2kMsg::AddFloat(float v, float undef)
{
    if (!CanAdd(4)) {
        return;
    }
    // A value equal to the caller's undef is sent as the float N/A bits, not as its own bits.
    if (v == undef) {
        SetBuf4ByteUInt(N2kFloatNABits, DataLen, Data);
    } else {
        SetBufFloat(v, DataLen, Data);
    }
}

void tN2kMsg::AddScaled(int width, double v, double precision, double undef, uint64_t notAvailable,
                        void (*setBuf)(double, double, int&, unsigned char*))
{
    // Room is tested once for the whole width, so the scaled writer it calls never needs a test of
    // its own.
    if (!CanAdd(width)) {
        return;
    }
    // The N/A code is written without division.
    if (v == undef) {
        PutLittleEndian(notAvailable, width, DataLen, Data);
    } else {
        setBuf(v, precision, DataLen, Data);
    }
}

void tN2kMsg::Add1ByteUDouble(double v, double precision, double undef)
{
    AddScaled(1, v, precision, undef, N2kUInt8NA, SetBuf1ByteUDouble);
}

void tN2kMsg::Add1ByteDouble(double v, double precision, double undef)
{
    AddScaled(1, v, precision, undef, N2kInt8NA, SetBuf1ByteDouble);
}

void tN2kMsg::Add2ByteUDouble(double v, double precision, double undef)
{
    AddScaled(2, v, precision, undef, N2kUInt16NA, SetBuf2ByteUDouble);
}

void tN2kMsg::Add2ByteDouble(double v, double precision, double undef)
{
    AddScaled(2, v, precision, undef, N2kInt16NA, SetBuf2ByteDouble);
}

void tN2kMsg::Add3ByteDouble(double v, double precision, double undef)
{
    AddScaled(3, v, precision, undef, N2kInt24NA, SetBuf3ByteDouble);
}

void tN2kMsg::Add4ByteUDouble(double v, double precision, double undef)
{
    AddScaled(4, v, precision, undef, N2kUInt32NA, SetBuf4ByteUDouble);
}

void tN2kMsg::Add4ByteDouble(double v, double precision, double undef)
{
    AddScaled(4, v, precision, undef, N2kInt32NA, SetBuf4ByteDouble);
}

void tN2kMsg::Add8ByteDouble(double v, double precision, double undef)
{
    // -1e9 is N/A here whatever undef the caller gives.
    AddScaled(8, v, precision, v == N2kDoubleNA ? v : undef, N2kInt64NA, SetBuf8ByteDouble);
}

void tN2kMsg::AddStr(const char* str, int len, bool UsePgm)
{
    // A fixed field padded with 0xFF; if it does not fit, nothing of it is written.
    if (len >= 1 && CanAdd(len)) {
        SetBufStr(str, len, DataLen, Data, UsePgm, 0xFF);
    }
}

void tN2kMsg::AddVarStr(const char* str, bool /*UsePgm*/)
{
    if (!CanAdd(2)) {
        return;
    }
    // At most 221 characters ever fit, so the length byte cannot wrap.
    const size_t room = static_cast<size_t>(MaxDataLen - DataLen - 2);
    size_t length = 0;
    while (str != nullptr && length < room && str[length] != '\0') {
        ++length;
    }
    // Layout is length byte (text plus 2), type byte, then the text with no terminator: "abc"
    // becomes 05 01 'a' 'b' 'c'. The text is cut to the room left.
    Data[DataLen++] = static_cast<unsigned char>(length + 2);
    Data[DataLen++] = 1;  // ASCII
    if (length > 0) {
        std::memcpy(Data + DataLen, str, length);
        DataLen += static_cast<int>(length);
    }
}

void tN2kMsg::AddBuf(const void* buf, size_t n)
{
    if (buf == nullptr || DataLen < 0 || DataLen >= MaxDataLen) {
        return;
    }
    // Unlike the other adders this copies as much as fits instead of refusing: n of 10 with 4
    // bytes left copies 4.
    const size_t copied = std::min(n, static_cast<size_t>(MaxDataLen - DataLen));
    std::memcpy(Data + DataLen, buf, copied);
    DataLen += static_cast<int>(copied);
}

int tN2kMsg::GetByte(int& Index) const
{
    if (!CanRead(Index, 1)) {
        // -1 cannot be a byte value, so a caller can tell a missing byte from 0..255.
        return -1;
    }
    return Data[Index++];
}

int16_t tN2kMsg::Get2ByteInt(int& Index, int16_t def) const
{
    return CanRead(Index, 2) ? GetBuf2ByteInt(Index, Data) : def;
}

uint16_t tN2kMsg::Get2ByteUInt(int& Index, uint16_t def) const
{
    return CanRead(Index, 2) ? GetBuf2ByteUInt(Index, Data) : def;
}

uint32_t tN2kMsg::Get3ByteUInt(int& Index, uint32_t def) const
{
    return CanRead(Index, 3) ? GetBuf3ByteUInt(Index, Data) : def;
}

uint32_t tN2kMsg::Get4ByteUInt(int& Index, uint32_t def) const
{
    return CanRead(Index, 4) ? GetBuf4ByteUInt(Index, Data) : def;
}

uint64_t tN2kMsg::GetUInt64(int& Index, uint64_t def) const
{
    return CanRead(Index, 8) ? GetBuf8ByteUInt(Index, Data) : def;
}

float tN2kMsg::GetFloat(int& Index, float def) const
{
    return CanRead(Index, 4) ? GetBufFloat(Index, Data, def) : def;
}

double tN2kMsg::Get1ByteUDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 1) ? GetBuf1ByteUDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get1ByteDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 1) ? GetBuf1ByteDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get2ByteUDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 2) ? GetBuf2ByteUDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get2ByteDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 2) ? GetBuf2ByteDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get3ByteDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 3) ? GetBuf3ByteDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get4ByteUDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 4) ? GetBuf4ByteUDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get4ByteDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 4) ? GetBuf4ByteDouble(precision, Index, Data, def) : def;
}

double tN2kMsg::Get8ByteDouble(double precision, int& Index, double def) const
{
    return CanRead(Index, 8) ? GetBuf8ByteDouble(precision, Index, Data, def) : def;
}

bool tN2kMsg::GetStr(char* buf, size_t len, int& Index) const
{
    if (buf == nullptr) {
        return false;
    }
    buf[0] = '\0';
    // buf must hold len+1 bytes, as the memset below writes through buf[len]. On failure buf is
    // empty and Index unchanged; the len test runs before the int cast.
    if (len > static_cast<size_t>(MaxDataLen) || !CanRead(Index, static_cast<int>(len))) {
        return false;
    }
    // 0x40 ('@') ends the text too: fixed fields may be padded with it.
    size_t copied = 0;
    for (; copied < len; ++copied) {
        const unsigned char c = Data[Index + copied];
        if (c == 0x00 || c == 0x40) {
            break;
        }
        buf[copied] = static_cast<char>(c);
    }
    // Zeroes from the stop through buf[len], so buf is always terminated; Index still moves by the
    // full field length.
    std::memset(buf + copied, 0, len + 1 - copied);
    Index += static_cast<int>(len);
    return true;
}

bool tN2kMsg::GetStr(size_t bufSize, char* buf, size_t len, unsigned char nulChar, int& Index) const
{
    // A null buf or a zero size only skips the field.
    const bool copy = buf != nullptr && bufSize > 0;
    if (copy) {
        buf[0] = '\0';
    }
    // The skip is bounded as well: no reader moves Index past the data.
    if (len > static_cast<size_t>(MaxDataLen) || !CanRead(Index, static_cast<int>(len))) {
        return false;
    }
    if (copy) {
        size_t copied = 0;
        // At most bufSize-1 characters are copied so the terminator always fits; the rest of buf
        // is zeroed.
        for (; copied < len && copied + 1 < bufSize; ++copied) {
            const unsigned char c = Data[Index + copied];
            if (c == 0x00 || c == nulChar) {
                break;
            }
            buf[copied] = static_cast<char>(c);
        }
        std::memset(buf + copied, 0, bufSize - copied);
    }
    Index += static_cast<int>(len);
    return true;
}

bool tN2kMsg::GetVarStr(size_t& bufSize, char* buf, int& Index) const
{
    int at = Index;
    // With fewer than two bytes left, length and type read as 0, which the test below refuses.
    const int length = CanRead(at, 2) ? Data[at] : 0;
    const int type = CanRead(at, 2) ? Data[at + 1] : 0;
    // A length byte below 2 would make the text length negative; refuse it
    // like a text that passes the data.
    if (type != 1 || length < 2 || !CanRead(at, length)) {
        if (buf != nullptr && bufSize > 0) {
            buf[0] = '\0';
        }
        bufSize = 0;
        return false;
    }
    // A length byte of 5 gives 3 text characters, read after the two header bytes.
    const auto textLength = static_cast<size_t>(length - 2);
    at += 2;
    // With 0xFF as the stop character, padding ends the text; a null buf passes size 0, so the
    // field is only skipped.
    GetStr(buf == nullptr ? 0 : bufSize, buf, textLength, 0xFF, at);
    Index = at;
    // The text length is reported, which can exceed what fit in buf.
    bufSize = textLength;
    return true;
}

bool tN2kMsg::SetByte(unsigned char v, int& Index)
{
    // Only bytes already in the data can be overwritten; DataLen never grows here.
    if (!CanRead(Index, 1)) {
        return false;
    }
    Data[Index++] = v;
    return true;
}

bool tN2kMsg::Set2ByteUInt(uint16_t v, int& Index)
{
    // Both bytes must lie within the data, or nothing is written and Index stays.
    if (!CanRead(Index, 2)) {
        return false;
    }
    SetBuf2ByteUInt(v, Index, Data);
    return true;
}
