#pragma once
#include <cstddef>
#include <cstdint>

// The NMEA 2000 message record and its field encodings.
//
// tN2kMsg is the one in-memory form of an NMEA 2000 message: the frame layer
// fills it from reassembled CAN frames and cuts it into frames; every PGN codec
// writes or reads its data field by field through the operations below. All
// multi-byte fields are little-endian. The same encodings exist as free
// functions over a plain byte array (SetBuf…/GetBuf…), which the message
// operations are built on.
//
// A missing value is written as the field's not-available (N/A) code; a scaled
// value that does not fit is written as its out-of-range code (N/A minus one).
// On the application side a double or float without value is N2kDoubleNA.
//
// Bounds: DataLen is only a claim (the frame layer fills it from a received
// byte). Every reader needs 0 <= Index and Index + width <= DataLen and never
// reads past the 223 data bytes; otherwise it returns the caller's default
// and leaves Index as it was. Every adder that would pass the 223 bytes writes
// nothing and leaves DataLen as it was (AddBuf and AddVarStr cut instead).
//
// Threads: none of its own; a message belongs to the thread using it. No
// operation allocates (a message is a fixed-size value, copied by value).

constexpr double N2kDoubleNA = -1e9;
constexpr float N2kFloatNA = -1e9f;

// Not-available codes.
constexpr uint8_t N2kUInt8NA = 0xFF;
constexpr int8_t N2kInt8NA = 0x7F;
constexpr uint16_t N2kUInt16NA = 0xFFFF;
constexpr int16_t N2kInt16NA = 0x7FFF;
constexpr int32_t N2kInt24NA = 0x7FFFFF;
constexpr uint32_t N2kUInt32NA = 0xFFFFFFFF;
constexpr int32_t N2kInt32NA = 0x7FFFFFFF;
constexpr int64_t N2kInt64NA = 0x7FFFFFFFFFFFFFFF;
constexpr uint32_t N2kFloatNABits = 0x7FFFFFFF;

// Out-of-range codes.
constexpr uint8_t N2kUInt8OR = 0xFE;
constexpr int8_t N2kInt8OR = 0x7E;
constexpr uint16_t N2kUInt16OR = 0xFFFE;
constexpr int16_t N2kInt16OR = 0x7FFE;
constexpr int32_t N2kInt24OR = 0x7FFFFE;
constexpr uint32_t N2kUInt32OR = 0xFFFFFFFE;
constexpr int32_t N2kInt32OR = 0x7FFFFFFE;

// The stack's time base: the steady time of the Clock seam (CLOCK_MONOTONIC in
// production) in milliseconds, and its low 32 bits. Ages of 32-bit stamps are
// compared modulo 2^32.
uint64_t N2kMillis64();
uint32_t N2kMillis();

class tN2kMsg {
public:
    static constexpr int MaxDataLen = 223;  // the largest fast-packet payload

    unsigned char Priority;  // 0..7
    unsigned long PGN;       // 0 = empty message
    unsigned char Source;
    unsigned char Destination;  // 0xFF = broadcast
    int DataLen;
    unsigned char Data[MaxDataLen];
    unsigned long MsgTime;  // N2kMillis() when set up

    // A DataLen of 1 to 222 is taken with that many bytes 0xFF; any other
    // value leaves DataLen 0.
    tN2kMsg(unsigned char Source = 15, unsigned char Priority = 6, unsigned long PGN = 0, int DataLen = 0);

    // PGN 0, DataLen 0, MsgTime 0; Priority, Source and Destination stay.
    virtual void Clear();
    // Clear, then the PGN, stamped now.
    void SetPGN(unsigned long PGN);
    void Init(unsigned char Priority, unsigned long PGN, unsigned char Source, unsigned char Destination);
    // The first DataLen bytes to 0xFF.
    void ResetData();

    // Appending at DataLen.
    void AddByte(unsigned char v);
    void Add2ByteInt(int16_t v);
    void Add2ByteUInt(uint16_t v);
    void Add3ByteInt(int32_t v);  // the low three bytes
    void Add4ByteUInt(uint32_t v);
    void AddUInt64(uint64_t v);
    void AddFloat(float v, float undef = N2kFloatNA);
    // Scaled: raw = round(v / precision); v equal to undef gives the N/A
    // code; a raw value outside the field's range (NaN and infinity too) gives
    // the out-of-range code.
    void Add1ByteUDouble(double v, double precision, double undef = N2kDoubleNA);
    void Add1ByteDouble(double v, double precision, double undef = N2kDoubleNA);
    void Add2ByteUDouble(double v, double precision, double undef = N2kDoubleNA);
    void Add2ByteDouble(double v, double precision, double undef = N2kDoubleNA);
    void Add3ByteDouble(double v, double precision, double undef = N2kDoubleNA);
    void Add4ByteUDouble(double v, double precision, double undef = N2kDoubleNA);
    void Add4ByteDouble(double v, double precision, double undef = N2kDoubleNA);
    // Truncates toward zero; N/A for undef, -1e9, and for a quotient that is
    // NaN, infinite or outside the signed 64-bit range.
    void Add8ByteDouble(double v, double precision, double undef = N2kDoubleNA);
    // Exactly len bytes: the text, then 0xFF. Nothing when len < 1.
    void AddStr(const char* str, int len, bool UsePgm = false);
    // Length byte (text length + 2), type byte 1, the text. A text that would
    // not fit in the data is cut so that the whole field fits.
    void AddVarStr(const char* str, bool UsePgm = false);
    // Copies as much of the n bytes as fits.
    void AddBuf(const void* buf, size_t n);

    // Reading at Index, which advances by the width on success.
    int GetByte(int& Index) const;  // -1 when out of bounds
    int16_t Get2ByteInt(int& Index, int16_t def = N2kInt16NA) const;
    uint16_t Get2ByteUInt(int& Index, uint16_t def = N2kUInt16NA) const;
    uint32_t Get3ByteUInt(int& Index, uint32_t def = 0xFFFFFF) const;
    uint32_t Get4ByteUInt(int& Index, uint32_t def = N2kUInt32NA) const;
    uint64_t GetUInt64(int& Index, uint64_t def = 0xFFFFFFFFFFFFFFFF) const;
    float GetFloat(int& Index, float def = N2kFloatNA) const;
    // precision * raw, or def for the N/A code.
    double Get1ByteUDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get1ByteDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get2ByteUDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get2ByteDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get3ByteDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get4ByteUDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get4ByteDouble(double precision, int& Index, double def = N2kDoubleNA) const;
    double Get8ByteDouble(double precision, int& Index, double def = N2kDoubleNA) const;

    // Consumes exactly len bytes into buf (len + 1 bytes), stopping the text at
    // 0x00 or 0x40; the rest of buf is zeros. False (buf "") when out of
    // bounds; false for a null buf.
    bool GetStr(char* buf, size_t len, int& Index) const;
    // Consumes exactly len bytes, copying at most bufSize - 1 characters up to
    // 0x00 or nulChar; buf is zero-filled and terminated. A null buf or
    // bufSize 0 only skips the len bytes. False when out of bounds.
    bool GetStr(size_t bufSize, char* buf, size_t len, unsigned char nulChar, int& Index) const;
    // A variable text: length byte L, type byte 1, L - 2 characters. On entry
    // bufSize is the size of buf (null buf only skips the field); on success it
    // returns L - 2, the field's text length, which may be more than buf held.
    // False, bufSize 0 and Index unchanged when L < 2, the type is not 1 or the
    // field passes the data.
    bool GetVarStr(size_t& bufSize, char* buf, int& Index) const;

    // Overwriting valid data in place; false and nothing changed outside it.
    bool SetByte(unsigned char v, int& Index);
    bool Set2ByteUInt(uint16_t v, int& Index);

private:
    // Room for n more bytes at DataLen.
    bool CanAdd(int n) const;
    // A read of n bytes at Index lies within the data.
    bool CanRead(int Index, int n) const;
    // A scaled field: its N/A code for v equal to undef, else setBuf.
    void AddScaled(int width, double v, double precision, double undef, uint64_t notAvailable,
                   void (*setBuf)(double, double, int&, unsigned char*));
};

// Byte-order functions over a plain byte array: no bounds check, index
// advanced by the width. The scaled writers never write N/A (only the
// out-of-range code); the 8-byte one truncates and writes N/A for a quotient
// that no signed 64-bit value holds.
void SetBuf2ByteInt(int16_t v, int& index, unsigned char* buf);
void SetBuf2ByteUInt(uint16_t v, int& index, unsigned char* buf);
void SetBuf3ByteInt(int32_t v, int& index, unsigned char* buf);
void SetBuf4ByteUInt(uint32_t v, int& index, unsigned char* buf);
void SetBufUInt64(uint64_t v, int& index, unsigned char* buf);
void SetBuf1ByteDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf1ByteUDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf2ByteDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf2ByteUDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf3ByteDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf4ByteDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf4ByteUDouble(double v, double precision, int& index, unsigned char* buf);
void SetBuf8ByteDouble(double v, double precision, int& index, unsigned char* buf);
void SetBufDouble(double v, int& index, unsigned char* buf);  // -1e9 -> 0x7FFFFFFFFFFFFFFF
void SetBufFloat(float v, int& index, unsigned char* buf);    // -1e9 -> 0x7FFFFFFF
// As AddStr, filling with padChar.
void SetBufStr(const char* str, int len, int& index, unsigned char* buf, bool UsePgm = false,
               unsigned char padChar = 0xFF);

int16_t GetBuf2ByteInt(int& index, const unsigned char* buf);
uint16_t GetBuf2ByteUInt(int& index, const unsigned char* buf);
uint32_t GetBuf3ByteUInt(int& index, const unsigned char* buf);
uint32_t GetBuf4ByteUInt(int& index, const unsigned char* buf);
uint64_t GetBuf8ByteUInt(int& index, const unsigned char* buf);
double GetBuf1ByteDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf1ByteUDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf2ByteDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf2ByteUDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf3ByteDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf4ByteDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf4ByteUDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBuf8ByteDouble(double precision, int& index, const unsigned char* buf, double def = N2kDoubleNA);
double GetBufDouble(int& index, const unsigned char* buf, double def = N2kDoubleNA);  // def for N/A and NaN
float GetBufFloat(int& index, const unsigned char* buf, float def = N2kFloatNA);     // def for N/A and NaN
