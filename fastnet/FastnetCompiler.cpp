/*
 * Builds Fastnet frames as byte vectors that callers send as they are. Every builder starts from
 * Header, which writes destination, source, a length byte and the command, then sets the header
 * checksum over those five bytes before any body is appended. Frames that carry a sequence byte
 * take it from the one shared atomic counter through NextSequence. Data frames are built in steps:
 * BuildHeader, then any number of AddByteToBuffer or AddDataToBuffer calls. These rewrite the
 * length byte after each append but leave the checksum as computed for the empty body.
 */
#include "fastnet/FastnetCompiler.h"

#include "fastnet/FastnetUtils.h"

#include <cstring>

// fetch_add is atomic whatever the memory order, so relaxed order still gives each caller a
// distinct old value.
std::atomic<unsigned int> FastnetCompiler::m_sequence{0};

namespace {
constexpr std::size_t cTextLength = 10;
// Equals 3 * cMaxChannelsPerFrame + 1, the body of a full channel-enable frame.
constexpr std::size_t cMaxChannelEnableLength = 28;
// Destination used only by alarm-set frames.
constexpr uint8_t cAlarmNodes = 0xFE;

std::vector<unsigned char> Header(uint8_t destination, uint8_t source, std::size_t bodyLength, uint8_t command)
{
    // Only the low 8 bits of the body length fit the length byte, so a body of 300 bytes would be
    // recorded as 44.
    std::vector<unsigned char> frame{destination, source, static_cast<unsigned char>(bodyLength & 0xFF), command, 0};
    // The checksum is computed while its own slot still holds 0.
    frame[FastnetCompiler::cChecksumOffset] = FastnetUtils::CalculateHeaderChecksum(frame);
    return frame;
}

void SetBodyLength(std::vector<unsigned char>& frame)
{
    // Frames shorter than a header are left alone.
    if (frame.size() >= FastnetCompiler::cHeaderSize) {
        // For a header plus one two-byte data record (9 bytes in all) this writes 4.
        frame[FastnetCompiler::cLengthOffset] =
            static_cast<unsigned char>((frame.size() - FastnetCompiler::cHeaderSize) & 0xFF);
    }
}

// Exactly ten characters: cut or padded with blanks, '_' as a blank.
void AppendText(std::vector<unsigned char>& frame, const std::string& text)
{
    // For example, "PILOT" becomes "PILOT" and five blanks, and a 12-character text loses its last
    // two characters.
    for (std::size_t i = 0; i < cTextLength; ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        frame.push_back(static_cast<unsigned char>(c == '_' ? ' ' : c));
    }
}

void AppendHigh16(std::vector<unsigned char>& frame, uint16_t value)
{
    // Most significant byte first: 0x1234 is sent as 0x12, 0x34.
    frame.push_back(static_cast<unsigned char>(value >> 8));
    frame.push_back(static_cast<unsigned char>(value & 0xFF));
}

std::size_t TextLength(const char* text)
{
    // A null text counts as zero characters.
    return text == nullptr ? 0 : std::strlen(text);
}
}  // namespace

uint8_t FastnetCompiler::NextSequence()
{
    // fetch_add returns the value before the increment, so the first frame gets 0, the 256th gets
    // 255 and the 257th gets 0 again.
    return static_cast<uint8_t>(m_sequence.fetch_add(1, std::memory_order_relaxed) & 0xFFu);
}

std::vector<unsigned char> FastnetCompiler::BuildHeader(uint8_t source, uint8_t command)
{
    // The length starts at 0 and is rewritten as records are appended.
    return Header(cAllNodes, source, 0, command);
}

void FastnetCompiler::AddByteToBuffer(std::vector<unsigned char>& frame, uint8_t byte)
{
    frame.push_back(byte);
    SetBodyLength(frame);
}

void FastnetCompiler::AddDataToBuffer(std::vector<unsigned char>& frame, uint8_t channel, uint32_t value,
                                      uint8_t format)
{
    frame.push_back(channel);
    frame.push_back(format);
    // Writes from the most significant of the format's bytes down: with a 2-byte format,
    // 0x12345678 goes out as 0x56, 0x78.
    for (int i = FastnetUtils::GetFormatLength(format) - 1; i >= 0; --i) {
        frame.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
    }
    SetBodyLength(frame);
}

std::vector<unsigned char> FastnetCompiler::BuildAck(uint8_t destination, uint8_t sequence)
{
    // Sent from the system node. The one-byte body is the echoed sequence, not a new one.
    auto frame = Header(destination, cPilotSystemNode, 1, 0xFD);
    frame.push_back(sequence);
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildAlarmClear()
{
    // Each clear takes a fresh sequence.
    auto frame = Header(cAllNodes, cPilotNode, 1, 0xE7);
    frame.push_back(NextSequence());
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildAlarmSet(uint8_t source, uint8_t b6, uint8_t b8)
{
    auto frame = Header(cAlarmNodes, source, 4, 0xE8);
    // Body of four bytes: sequence, b6, a zero, b8.
    frame.insert(frame.end(), {NextSequence(), b6, 0, b8});
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildAnnounce(uint8_t source)
{
    auto frame = Header(cAllNodes, source, 2, 0x0A);
    frame.insert(frame.end(), {0, 0});
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildCalibrationChange(uint8_t source, uint8_t destination, uint8_t b6,
                                                                   uint8_t command, uint8_t b7, int value)
{
    auto frame = Header(destination, source, 5, command);
    // A negative value is sent as its two's complement: -1 becomes 0xFF 0xFF. Only the low 16 bits
    // go out.
    const auto bits = static_cast<uint32_t>(value);
    frame.insert(frame.end(), {NextSequence(), b6, b7, static_cast<unsigned char>((bits >> 8) & 0xFF),
                               static_cast<unsigned char>(bits & 0xFF), 0});
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildChannelEnable(uint8_t source, std::vector<unsigned char> channels)
{
    // Three bytes per channel plus the sequence byte. Twelve channels give 37, capped to 28.
    const std::size_t counted = 3 * channels.size() + 1;
    // Because the cap is 28 and at most nine channels are written, the length byte always equals
    // the body bytes appended: 3n+1 for n up to 9, otherwise 28.
    const std::size_t length = counted <= cMaxChannelEnableLength ? counted : cMaxChannelEnableLength;
    auto frame = Header(cAllNodes, source, length, 0xFC);
    frame.push_back(NextSequence());
    const std::size_t sent = channels.size() < cMaxChannelsPerFrame ? channels.size() : cMaxChannelsPerFrame;
    for (std::size_t i = 0; i < sent; ++i) {
        frame.insert(frame.end(), {channels[i], 0, 0});
    }
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildLatLong(uint8_t source, const char* latitude, const char* longitude)
{
    const std::size_t latitudeLength = TextLength(latitude);
    const std::size_t longitudeLength = TextLength(longitude);
    // The length covers "GP" and both texts. No separator or terminator is added, so the texts
    // must carry their own letters.
    auto frame = Header(cAllNodes, source, latitudeLength + longitudeLength + 2, 0x03);
    frame.push_back('G');
    frame.push_back('P');
    frame.insert(frame.end(), latitude, latitude + latitudeLength);
    frame.insert(frame.end(), longitude, longitude + longitudeLength);
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildMOB(uint8_t b6)
{
    auto frame = Header(cAllNodes, cPilotSystemNode, 2, 0x04);
    frame.insert(frame.end(), {NextSequence(), b6});
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildPilotStatus(bool engaged, ePilotMode mode, eTackGybe tackGybe)
{
    auto frame = Header(cAllNodes, cPilotNode, 2, 0x70);
    // The engaged state is carried as 0x61 or 0x60.
    frame.push_back(engaged ? 0x61 : 0x60);
    frame.push_back(FastnetUtils::GetFastnetPilotMode(mode, tackGybe));
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildSetLabel(uint8_t channel, uint8_t b6, std::string label)
{
    // The body is channel, b6 and the 10-character label, 12 bytes.
    auto frame = Header(cAllNodes, cPilotSystemNode, 2 + cTextLength, 0x02);
    frame.push_back(channel);
    frame.push_back(b6);
    AppendText(frame, label);
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildSetMenu(uint8_t source, std::string name, uint16_t menuId,
                                                         uint8_t b10)
{
    auto frame = Header(cAllNodes, source, 6 + cTextLength, 0xFC);
    // The body is sequence, 0, 0xC3, two menu-id bytes, b10 and the 10-character name: 16 bytes,
    // matching 6 + cTextLength.
    frame.insert(frame.end(), {NextSequence(), 0, 0xC3});
    AppendHigh16(frame, menuId);
    frame.push_back(b10);
    AppendText(frame, name);
    return frame;
}

std::vector<unsigned char> FastnetCompiler::BuildSetMenuItem(uint8_t source, uint16_t menuId, uint8_t slot,
                                                             uint8_t channel, std::string label)
{
    auto frame = Header(cAllNodes, source, 10 + cTextLength, 0xFC);
    // The body is sequence, 0, 0xC1, two menu-id bytes, five bytes carrying the channel and slot,
    // then the 10-character label: 20 bytes.
    frame.insert(frame.end(), {NextSequence(), 0, 0xC1});
    AppendHigh16(frame, menuId);
    frame.insert(frame.end(), {0, channel, slot, 0, 0});
    AppendText(frame, label);
    return frame;
}
