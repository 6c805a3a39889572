// The frame layer of tNMEA2000: identifiers, classification, the send ring,
// fast-packet cutting and reassembly, and the open sequence.
#include "nmea2000/stack/NMEA2000.h"

#include "nmea2000/stack/N2kGroupFunction.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int MaxDataLen = tN2kMsg::MaxDataLen;
// Bounds the frames one ParseMessages call takes from the driver, so a busy bus cannot hold its
// caller. Frames left over wait for the next call.
constexpr int MaxFramesPerParse = 20;
constexpr uint8_t DefaultCANMessageCount = 5;
// A new first frame may take the buffer of an unfinished fast packet only when that packet's
// MsgTime is at least this old.
constexpr uint32_t BufferReuseAgeMs = 100;
constexpr uint64_t CANOpenRetryMs = 1000;
// Time between a successful CANOpen and the start of the address claims.
constexpr uint64_t OpenSettleMs = 200;

// Both ends of a range are included.
struct tPGNRange {
    unsigned long first;
    unsigned long last;
};

bool InRanges(const tPGNRange* ranges, size_t count, unsigned long PGN)
{
    for (size_t i = 0; i < count; ++i) {
        if (PGN >= ranges[i].first && PGN <= ranges[i].last) {
            return true;
        }
    }
    return false;
}

// This table is used only while SetSingleFrameMessages has set no list. The fast-packet table
// below follows the same rule with SetFastPacketMessages.
constexpr tPGNRange DefaultSingleFrameMessages[] = {
    {126992, 126993}, {127245, 127245}, {127250, 127251}, {127257, 127257}, {127488, 127488},
    {127493, 127493}, {127501, 127501}, {127505, 127505}, {127508, 127508}, {128259, 128259},
    {128267, 128267}, {129025, 129026}, {129283, 129283}, {130306, 130306}, {130310, 130314},
    {130316, 130316}, {130576, 130576},
};

constexpr tPGNRange DefaultFastPacketMessages[] = {
    {126983, 126988}, {127233, 127233}, {127237, 127237}, {127489, 127489}, {127496, 127498},
    {127503, 127504}, {127506, 127507}, {127509, 127514}, {128275, 128275}, {128520, 128520},
    {129029, 129029}, {129038, 129041}, {129044, 129045}, {129284, 129285}, {129301, 129302},
    {129538, 129538}, {129540, 129542}, {129545, 129545}, {129547, 129547}, {129549, 129549},
    {129551, 129551}, {129556, 129556}, {129792, 129813}, {130052, 130054}, {130060, 130061},
    {130064, 130074}, {130320, 130324}, {130567, 130567}, {130577, 130578},
};

// The PGNs this stack sends itself; they are always treated as fast packets.
bool IsOwnFastPacketMessage(unsigned long PGN)
{
    return PGN == 126464 || PGN == 126996 || PGN == 126998;
}

bool IsSystemSingleFrameMessage(unsigned long PGN)
{
    return PGN == 59392 || PGN == 59904 || PGN == 60160 || PGN == 60416 || PGN == 60928;
}

bool IsSystemFastPacketMessage(unsigned long PGN)
{
    return PGN == 65240 || PGN == 126208;
}

bool IsProprietaryFastPacketMessage(unsigned long PGN)
{
    return PGN == 126720 || (PGN >= 130816 && PGN <= 131071);
}
}  // namespace

// The 64-bit time is compared directly; it does not wrap as N2kMillis does.
bool tNMEA2000::HasPassed(uint64_t moment)
{
    return N2kMillis64() >= moment;
}

tNMEA2000::tMsgHandler::tMsgHandler(unsigned long PGN, tNMEA2000* stack) : m_pgn(PGN)
{
    if (stack) {
        stack->AttachMsgHandler(this);
    }
}

tNMEA2000::tMsgHandler::~tMsgHandler()
{
    if (m_stack) {
        m_stack->DetachMsgHandler(this);
    }
}

// DetachMsgHandler must take the head off m_msgHandlers each time, or this loop would not end.
tNMEA2000::~tNMEA2000()
{
    RemoveGroupFunctionHandlers();
    // Handlers may outlive the stack: leave none pointing at it.
    while (m_msgHandlers) {
        DetachMsgHandler(m_msgHandlers);
    }
}

// The ring is made once, with the per-device size times the device count (at least 1). For
// example, 40 × 3 devices gives 120 slots. QueueFrame leaves one slot empty, so the ring holds 119
// frames.
void tNMEA2000::InitCANFrameBuffers()
{
    if (m_sendFrames) {
        return;
    }
    m_sendFrameCount = static_cast<uint16_t>(m_sendFrameBufSize * std::max<size_t>(1, m_devices.size()));
    m_sendFrames = std::make_unique<tCANSendFrame[]>(m_sendFrameCount);
    m_sendFrameWrite = 0;
    m_sendFrameRead = 0;
}

// The size only counts before the ring exists, that is before the first Open.
void tNMEA2000::SetN2kCANSendFrameBufSize(uint16_t size)
{
    if (!m_sendFrames) {
        m_sendFrameBufSize = size;
    }
}

void tNMEA2000::SetN2kCANReceiveFrameBufSize(uint16_t size)
{
    // Kept for drivers that buffer received frames; the stack does not use it.
    if (!m_canMessages) {
        m_receiveFrameBufSize = size;
    }
}

// ---- Identifiers and classification ----

void tNMEA2000::CanIdToN2k(unsigned long id, unsigned char& prio, unsigned long& pgn, unsigned char& src,
                           unsigned char& dst)
{
    // Identifier bits: priority 26–28, data page 24, PF 16–23, PS 8–15, source 0–7. For example,
    // 0x18EAFF01 gives priority 6 and PF 0xEA < 240. PS 0xFF is then the destination, and the PGN
    // is 0xEA00 = 59904 from source 1.
    const unsigned char pf = static_cast<unsigned char>(id >> 16);
    const unsigned char ps = static_cast<unsigned char>(id >> 8);
    // Bit 25, the extended data page, is not part of the PGN here.
    const unsigned char dp = static_cast<unsigned char>((id >> 24) & 1);
    src = static_cast<unsigned char>(id);
    prio = static_cast<unsigned char>((id >> 26) & 7);
    if (pf < 240) {
        dst = ps;
        pgn = (static_cast<unsigned long>(dp) << 16) | (static_cast<unsigned long>(pf) << 8);
    } else {
        dst = 0xff;
        pgn = (static_cast<unsigned long>(dp) << 16) | (static_cast<unsigned long>(pf) << 8) | ps;
    }
}

// Returns 0 for a PGN that cannot be encoded, which callers take as failure. For example, priority
// 6, PGN 59904, destination 0x23 and source 5 give 0x18EA2305.
unsigned long tNMEA2000::N2ktoCanID(unsigned char priority, unsigned long PGN, unsigned long Source,
                                    unsigned char Destination)
{
    // A PGN wider than data page, PF and PS would reach the extended data page.
    if (PGN > 0x1ffff) {
        return 0;
    }
    const unsigned long prio = static_cast<unsigned long>(priority & 7) << 26;
    const unsigned char pf = static_cast<unsigned char>(PGN >> 8);
    if (pf > 239) {
        // PS comes from the PGN itself, so Destination is ignored here.
        return prio | (PGN << 8) | (Source & 0xff);
    }
    // A PGN below PF 240 addresses a node through its low byte, so that byte must be 0 in the PGN.
    if ((PGN & 0xff) != 0) {
        return 0;
    }
    return prio | (PGN << 8) | (static_cast<unsigned long>(Destination) << 8) | (Source & 0xff);
}

// Lists end at a 0 entry. A null list counts as empty.
bool tNMEA2000::IsInList(const unsigned long* list, unsigned long PGN) const
{
    if (!list) {
        return false;
    }
    for (; *list != 0; ++list) {
        if (*list == PGN) {
            return true;
        }
    }
    return false;
}

// The order of checks decides the kind. The default tables and the system PGNs come before the
// lists set by the caller, so those lists cannot reclassify them. An unknown PGN in a proprietary
// fast-packet range returns false but still sets FastPacket, so it is reassembled all the same.
bool tNMEA2000::CheckKnownMessage(unsigned long PGN, bool& SystemMessage, bool& FastPacket) const
{
    SystemMessage = false;
    FastPacket = false;
    if (PGN == 0) {
        return false;
    }
    if (!m_singleFrameMessages[0] &&
        InRanges(DefaultSingleFrameMessages, std::size(DefaultSingleFrameMessages), PGN)) {
        return true;
    }
    if (IsOwnFastPacketMessage(PGN)) {
        FastPacket = true;
        return true;
    }
    if (!m_fastPacketMessages[0] && InRanges(DefaultFastPacketMessages, std::size(DefaultFastPacketMessages), PGN)) {
        FastPacket = true;
        return true;
    }
    if (IsSystemSingleFrameMessage(PGN)) {
        SystemMessage = true;
        return true;
    }
    if (IsSystemFastPacketMessage(PGN)) {
        SystemMessage = true;
        FastPacket = true;
        return true;
    }
    if (IsInList(m_singleFrameMessages[0], PGN) || IsInList(m_singleFrameMessages[1], PGN)) {
        return true;
    }
    if (IsInList(m_fastPacketMessages[0], PGN) || IsInList(m_fastPacketMessages[1], PGN)) {
        FastPacket = true;
        return true;
    }
    FastPacket = IsProprietaryFastPacketMessage(PGN);
    return false;
}

// Used when sending. Unlike CheckKnownMessage, it ignores the single-frame tables, and any
// fast-packet match here makes even a short message go out as fast packets.
bool tNMEA2000::IsFastPacketPGN(unsigned long PGN) const
{
    if (IsSystemFastPacketMessage(PGN) || IsOwnFastPacketMessage(PGN) || IsProprietaryFastPacketMessage(PGN)) {
        return true;
    }
    if (!m_fastPacketMessages[0] && InRanges(DefaultFastPacketMessages, std::size(DefaultFastPacketMessages), PGN)) {
        return true;
    }
    return IsInList(m_fastPacketMessages[0], PGN) || IsInList(m_fastPacketMessages[1], PGN);
}

bool tNMEA2000::IsProprietaryMessage(unsigned long PGN)
{
    return PGN == 61184 || PGN == 126720 || (PGN >= 65280 && PGN <= 65535) || (PGN >= 130816 && PGN <= 131071);
}

// Only the pointer is kept. The array must stay valid and zero-terminated for as long as frames
// are classified.
void tNMEA2000::SetSingleFrameMessages(const unsigned long* PGNs)
{
    m_singleFrameMessages[0] = PGNs;
}

void tNMEA2000::SetFastPacketMessages(const unsigned long* PGNs)
{
    m_fastPacketMessages[0] = PGNs;
}

// The extension slot takes one list; a later call replaces the earlier one.
void tNMEA2000::ExtendSingleFrameMessages(const unsigned long* PGNs)
{
    m_singleFrameMessages[1] = PGNs;
}

void tNMEA2000::ExtendFastPacketMessages(const unsigned long* PGNs)
{
    m_fastPacketMessages[1] = PGNs;
}

// ---- Open sequence ----

bool tNMEA2000::Open()
{
    // State 0 sets up the buffers once, state 1 waits to open the driver, state 2 lets the bus
    // settle, and state 3 is open. Each call moves on as far as the clock allows, and only state 3
    // returns true. SendMsgFrames and ParseMessages both call Open, so using them drives the
    // sequence.
    if (m_openState == 0) {
        InitCANFrameBuffers();
        if (!m_canMessages) {
            if (m_canMessageCount == 0) {
                m_canMessageCount = DefaultCANMessageCount;
            }
            m_canMessages = std::make_unique<tN2kCANMsg[]>(m_canMessageCount);
            // Buffers are chosen by their FreeMessage flag, so each one must start out marked
            // free.
            for (uint8_t i = 0; i < m_canMessageCount; ++i) {
                FreeMessage(m_canMessages[i]);
            }
        }
        RegisterGroupFunctionHandlers();
        m_openState = 1;
    }
    if (m_openState == 1) {
        if (!HasPassed(m_openNextMoment)) {
            return false;
        }
        if (!CANOpen()) {
            // A failed driver open is retried no sooner than one second later.
            m_openNextMoment = N2kMillis64() + CANOpenRetryMs;
            return false;
        }
        m_openState = 2;
        m_openNextMoment = N2kMillis64() + OpenSettleMs;
    }
    if (m_openState == 2) {
        if (!HasPassed(m_openNextMoment)) {
            // Frames seen while the bus settles are of no use to a node that
            // has not claimed yet.
            unsigned long id;
            unsigned char len;
            unsigned char buf[8];
            while (CANGetFrame(id, len, buf)) {
            }
            return false;
        }
        // Open before the claims go out: they are sent through SendMsg.
        m_openState = 3;
        StartAddressClaims();
    }
    return true;
}

// ---- Sending ----

bool tNMEA2000::SendMsg(const tN2kMsg& N2kMsg, int DeviceIndex)
{
    // Only a message whose frames were all accepted becomes the last sent.
    if (!SendMsgFrames(N2kMsg, DeviceIndex)) {
        return false;
    }
    KeepLastSent(N2kMsg, DeviceIndex);
    return true;
}

bool tNMEA2000::SendMsgFrames(const tN2kMsg& N2kMsg, int DeviceIndex)
{
    if (!Open()) {
        return false;
    }
    // A negative DeviceIndex sends with the message's own Source.
    if (DeviceIndex >= GetDeviceCount()) {
        return false;
    }
    // The caller's message stays as it is: source and destination as sent are
    // worked out here.
    unsigned char destination = N2kMsg.Destination;
    // A PGN with a non-zero low byte cannot address a single node, so it goes as broadcast.
    if ((N2kMsg.PGN & 0xff) != 0) {
        destination = 0xff;
    }
    const unsigned char source = DeviceIndex < 0 ? N2kMsg.Source : m_devices[DeviceIndex].N2kSource;
    // Only an address claim may go out from a source of 252 or above.
    if (source >= 252 && N2kMsg.PGN != 60928) {
        return false;
    }
    const unsigned long canId = N2ktoCanID(N2kMsg.Priority, N2kMsg.PGN, source, destination);
    if (canId == 0 || N2kMsg.PGN == 0 || m_mode == N2kModeListenOnly) {
        return false;
    }
    if (N2kMsg.DataLen < 0 || N2kMsg.DataLen > MaxDataLen) {
        return false;
    }
    // While the device is claiming its address, only claims may be sent.
    if (DeviceIndex >= 0 && IsAddressClaimInProgress(m_devices[DeviceIndex]) && N2kMsg.PGN != 60928) {
        return false;
    }

    const int dataLen = N2kMsg.DataLen;
    // A message of at most 8 bytes goes as one frame unless its PGN is a fast packet. A
    // fast-packet PGN is always cut, even when short.
    if (dataLen <= 8 && !IsFastPacketPGN(N2kMsg.PGN)) {
        return SendFrame(canId, static_cast<unsigned char>(dataLen), N2kMsg.Data, false);
    }

    // The 3-bit sequence counter sits in the top bits and the frame number in the low 5. For
    // example, counter 3 gives 0x60, and frame 2 of that message carries 0x62.
    const uint8_t sequence = static_cast<uint8_t>(GetSequenceCounter(N2kMsg.PGN, DeviceIndex) << 5);
    unsigned char frame[8];
    // Frame 0 carries 6 payload bytes; a shorter message is padded so that no
    // byte of an earlier message leaves the device.
    frame[0] = sequence;
    frame[1] = static_cast<unsigned char>(dataLen);
    int sent = std::min(dataLen, 6);
    std::memcpy(frame + 2, N2kMsg.Data, sent);
    std::memset(frame + 2 + sent, 0xff, 6 - sent);
    if (!SendFrame(canId, 8, frame, true)) {
        return false;
    }
    // Later frames carry 7 bytes each. 223 bytes need frames 1 to 31 after frame 0 (6 + 31 × 7 =
    // 223), which is exactly what 5 bits can number. A 134-byte message takes 20 frames.
    for (uint8_t frameNumber = 1; sent < dataLen; ++frameNumber) {
        const int part = std::min(dataLen - sent, 7);
        frame[0] = static_cast<unsigned char>(sequence | frameNumber);
        std::memcpy(frame + 1, N2kMsg.Data + sent, part);
        std::memset(frame + 1 + part, 0xff, 7 - part);
        sent += part;
        if (!SendFrame(canId, 8, frame, true)) {
            return false;
        }
    }
    return true;
}

// A new frame is queued whenever the ring cannot be emptied first, so it never overtakes queued
// frames.
bool tNMEA2000::SendFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent)
{
    if (len > 8) {
        return false;
    }
    // Queued frames go first, so frames leave in the order they were made.
    if (!SendFrames()) {
        return QueueFrame(id, len, buf, wait_sent);
    }
    if (CANSendFrame(id, len, buf, wait_sent)) {
        return true;
    }
    return QueueFrame(id, len, buf, wait_sent);
}

// Stops at the first frame the driver refuses. That frame stays at the read position and is tried
// again on the next call.
bool tNMEA2000::SendFrames()
{
    while (m_sendFrameRead != m_sendFrameWrite) {
        const tCANSendFrame& frame = m_sendFrames[m_sendFrameRead];
        if (!CANSendFrame(frame.id, frame.len, frame.buf, frame.wait_sent)) {
            return false;
        }
        m_sendFrameRead = static_cast<uint16_t>((m_sendFrameRead + 1) % m_sendFrameCount);
    }
    return true;
}

bool tNMEA2000::QueueFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent)
{
    if (m_sendFrameCount == 0) {
        return false;
    }
    // One slot always stays empty, so that full (next == read) can be told apart from empty (write
    // == read).
    const uint16_t next = static_cast<uint16_t>((m_sendFrameWrite + 1) % m_sendFrameCount);
    if (next == m_sendFrameRead) {
        return false;
    }
    tCANSendFrame& frame = m_sendFrames[m_sendFrameWrite];
    frame.id = id;
    frame.len = std::min<unsigned char>(len, 8);
    std::memcpy(frame.buf, buf, frame.len);
    frame.wait_sent = wait_sent;
    m_sendFrameWrite = next;
    return true;
}

// ---- Receiving ----

void tNMEA2000::FreeMessage(tN2kCANMsg& msg)
{
    // Clear keeps Source, so it is zeroed here as well.
    msg.FreeMessage = true;
    msg.Ready = false;
    msg.SystemMessage = false;
    msg.N2kMsg.Clear();
    msg.N2kMsg.Source = 0;
}

tNMEA2000::tN2kCANMsg* tNMEA2000::SetN2kCANBufMsg(unsigned long canId, unsigned char len,
                                                   const unsigned char* buf)
{
    if (len > 8) {
        return nullptr;
    }
    unsigned char priority;
    unsigned long pgn;
    unsigned char source;
    unsigned char destination;
    CanIdToN2k(canId, priority, pgn, source, destination);
    bool systemMessage;
    bool fastPacket;
    const bool knownMessage = CheckKnownMessage(pgn, systemMessage, fastPacket);

    if (fastPacket) {
        // Byte 0 of a fast-packet frame, and byte 1 of its first frame, must
        // have been received: the driver's buffer holds stale bytes there.
        if (len == 0) {
            return nullptr;
        }
        // The low 5 bits are the frame number; a non-zero number marks a continuation frame.
        if ((buf[0] & 0x1f) != 0) {
            uint8_t index = 0;
            for (; index < m_canMessageCount; ++index) {
                const tN2kCANMsg& candidate = m_canMessages[index];
                // A continuation is matched by PGN and source only, not by destination.
                if (!candidate.FreeMessage && candidate.N2kMsg.PGN == pgn && candidate.N2kMsg.Source == source) {
                    break;
                }
            }
            if (index == m_canMessageCount) {
                return nullptr;
            }
            tN2kCANMsg& msg = m_canMessages[index];
            // The frame byte must be exactly one more than the last one, with the same counter and
            // the next frame number. For example, 0x61 follows 0x60. A lost frame ends the
            // message.
            if (buf[0] != msg.LastFrame + 1) {
                FreeMessage(msg);
                return nullptr;
            }
            msg.LastFrame = buf[0];
            // Bytes past 223 are dropped. Padding in the last frame may be copied beyond DataLen,
            // which Ready ignores.
            for (int i = 1; i < len && msg.CopiedLen < MaxDataLen; ++i) {
                msg.N2kMsg.Data[msg.CopiedLen++] = buf[i];
            }
            // For example, with DataLen 10, frame 0 brings 6 bytes and frame 1 brings 7. That
            // makes 13 ≥ 10, so the message is ready.
            msg.Ready = msg.CopiedLen >= msg.N2kMsg.DataLen;
            // Only the last frame may be short: bytes missing from any other
            // would shift every later field of the message.
            if (!msg.Ready && len < 8) {
                FreeMessage(msg);
                return nullptr;
            }
            return msg.Ready ? &msg : nullptr;
        }
        // A length beyond 223 could never complete and would let readers run
        // past the data.
        if (len < 2 || buf[1] > MaxDataLen) {
            return nullptr;
        }
        // A short first frame that is not the whole message ends it, and the
        // message it would have restarted too.
        if (len < 8 && len - 2 < buf[1]) {
            for (uint8_t i = 0; i < m_canMessageCount; ++i) {
                tN2kCANMsg& candidate = m_canMessages[i];
                if (!candidate.FreeMessage && candidate.N2kMsg.PGN == pgn && candidate.N2kMsg.Source == source &&
                    candidate.N2kMsg.Destination == destination) {
                    FreeMessage(candidate);
                }
            }
            return nullptr;
        }
    }

    const auto begin = [&](tN2kCANMsg& msg) {
        msg.N2kMsg.Init(priority, pgn, source, destination);
        msg.FreeMessage = false;
        msg.KnownMessage = knownMessage;
        msg.SystemMessage = systemMessage;
    };
    // A single frame is whole as it comes: it needs no reassembly buffer, so
    // unfinished fast packets, however many, never keep it out.
    if (!fastPacket) {
        // The one single-frame slot is reused for each frame. The pointer returned stays valid
        // only until the next frame is parsed.
        tN2kCANMsg& msg = m_singleFrameMessage;
        begin(msg);
        msg.N2kMsg.DataLen = len;
        msg.CopiedLen = len;
        std::memcpy(msg.N2kMsg.Data, buf, len);
        msg.LastFrame = 0;
        msg.Ready = true;
        return &msg;
    }

    // First frame: a free buffer, or the one this message restarts; failing
    // both, the oldest if it has waited long enough.
    const uint8_t none = m_canMessageCount;
    const uint32_t now = N2kMillis();
    uint8_t index = none;
    uint8_t oldest = none;
    uint32_t oldestAge = 0;
    for (uint8_t i = 0; i < m_canMessageCount; ++i) {
        const tN2kCANMsg& candidate = m_canMessages[i];
        // A new first frame with the same PGN, source and destination restarts the unfinished
        // message in place.
        if (candidate.FreeMessage || (candidate.N2kMsg.PGN == pgn && candidate.N2kMsg.Source == source &&
                                      candidate.N2kMsg.Destination == destination)) {
            index = i;
            break;
        }
        const uint32_t age = now - static_cast<uint32_t>(candidate.N2kMsg.MsgTime);
        if (oldest == none || age > oldestAge) {
            oldest = i;
            oldestAge = age;
        }
    }
    if (index == none) {
        // When every buffer is busy and the oldest is younger than 100 ms, the frame is dropped.
        if (oldest == none || oldestAge < BufferReuseAgeMs) {
            return nullptr;
        }
        index = oldest;
        FreeMessage(m_canMessages[index]);
    }

    tN2kCANMsg& msg = m_canMessages[index];
    begin(msg);
    // buf[1] was checked above, so DataLen is at most 223.
    msg.N2kMsg.DataLen = buf[1];
    msg.CopiedLen = static_cast<uint8_t>(len - 2);
    std::memcpy(msg.N2kMsg.Data, buf + 2, msg.CopiedLen);
    msg.LastFrame = buf[0];
    // A message of up to 6 bytes is whole in its first frame. For example, DataLen 5 with 6 bytes
    // copied is ready at once.
    msg.Ready = msg.CopiedLen >= msg.N2kMsg.DataLen;
    return msg.Ready ? &msg : nullptr;
}

void tNMEA2000::AbandonFastPackets()
{
    for (uint8_t i = 0; m_canMessages && i < m_canMessageCount; ++i) {
        tN2kCANMsg& msg = m_canMessages[i];
        // A ready message is the one being handled.
        if (!msg.FreeMessage && !msg.Ready) {
            FreeMessage(msg);
        }
    }
}

void tNMEA2000::AbandonFastPackets(unsigned char source, unsigned long pgn)
{
    for (uint8_t i = 0; m_canMessages && i < m_canMessageCount; ++i) {
        tN2kCANMsg& msg = m_canMessages[i];
        if (!msg.FreeMessage && !msg.Ready && msg.N2kMsg.Source == source && msg.N2kMsg.PGN == pgn) {
            FreeMessage(msg);
        }
    }
}

void tNMEA2000::ParseMessages()
{
    // A handler that calls back in here would take frames out from under the
    // message being dispatched.
    if (m_parsing) {
        return;
    }
    if (!Open()) {
        return;
    }
    struct tParsing {
        bool& flag;
        explicit tParsing(bool& f) : flag(f) { flag = true; }
        // The destructor clears the flag on every way out of the function, including the early
        // break.
        ~tParsing() { flag = false; }
    } parsing(m_parsing);

    // The queued frames go out first, then pending information, before the new frames are read.
    SendFrames();
    SendPendingInformation();
    for (int frames = 0; frames < MaxFramesPerParse; ++frames) {
        unsigned long id = 0;
        unsigned char len = 0;
        unsigned char buf[8] = {};
        if (!CANGetFrame(id, len, buf)) {
            break;
        }
        tN2kCANMsg* const completed = SetN2kCANBufMsg(id, len, buf);
        if (!completed) {
            continue;
        }
        tN2kCANMsg& msg = *completed;
        // A message from a source that is not permitted is freed without being dispatched.
        if (!IsFromPermittedSource(msg.N2kMsg)) {
            FreeMessage(msg);
            continue;
        }
        // The system handler runs only in node mode and always before the message handlers.
        if (msg.SystemMessage && IsNodeMode()) {
            HandleSystemMessage(msg.N2kMsg);
        }
        RunMessageHandlers(msg.N2kMsg);
        // The message is freed right after dispatch, so handlers must not keep a reference to it.
        FreeMessage(msg);
    }
}
