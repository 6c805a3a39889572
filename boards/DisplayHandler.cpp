/*
 * Handles display registration service messages from one received datagram. An address and serial
 * that pass the acceptance rules are recorded in the device manager, and the sender is
 * acknowledged. HandleServiceMessage screens on payload bytes 1 and 2. HandleRegistration then
 * bounds the text three ways: by the received bytes, by the first zero byte and by the header's
 * payload length. It splits the text on '~' and ','. The two static checks are the gate before
 * anything is stored.
 */
#include "boards/DisplayHandler.h"

#include "boards/NetworkUtils.h"
#include "boards/RequestHandler.h"
#include "core/DeviceManager.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolHeader.h"
#include "core/StringUtility.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr std::size_t cMaxRegistrationText = 255;
constexpr std::size_t cMaxSerialLength = 64;

// The payload bytes that arrived in this datagram.
std::size_t ReceivedPayload(const OVProtocolBuffer& packet)
{
    // The byte count is clamped to the buffer capacity first. Example: a count of 20 with a
    // 16-byte header leaves 4 payload bytes, and a count of 16 or less leaves none.
    const std::size_t used = std::min(packet.m_byteCount, OVProtocolBuffer::cCapacity);
    return used > OVProtocolHeader::cSize ? used - OVProtocolHeader::cSize : 0;
}
}  // namespace

DisplayHandler::DisplayHandler(DeviceManager* devices, RequestHandler* requests)
    : m_devices(devices), m_requests(requests)
{
}

void DisplayHandler::HandleServiceMessage(const OVProtocolBuffer& packet)
{
    // Bytes 1 and 2 are compared next, so at least three must have arrived.
    if (ReceivedPayload(packet) < 3) {
        return;
    }
    const uint8_t* payload = packet.m_bytes + OVProtocolHeader::cSize;
    if (payload[1] == 'R' && payload[2] == 'E') {
        HandleRegistration(packet);
    }
}

void DisplayHandler::HandleRegistration(const OVProtocolBuffer& packet)
{
    OVProtocolHeader header;
    if (!header.Assign(packet.m_bytes, packet.m_byteCount)) {
        return;
    }
    const std::size_t received = ReceivedPayload(packet);
    const char* payload = reinterpret_cast<const char*>(packet.m_bytes + OVProtocolHeader::cSize);
    const void* zero = std::memchr(payload, 0, received);
    // The text ends at the first zero byte, or at the received end when no zero byte came.
    const std::size_t textLength = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - payload) : received;
    if (textLength == 0) {
        return;
    }
    const std::string text(payload, textLength);

    // The framing bytes either side go; a claim beyond what arrived, or below
    // the two framing bytes, reads only what is there.
    const std::size_t length = std::min<std::size_t>(header.PayloadLength(), received);
    // Example: a claimed length of 20 with 30 bytes received keeps at most 18 characters from
    // index 1, dropping one framing byte at each end. substr also stops at the text's own end.
    const std::size_t kept = std::min(length >= 2 ? length - 2 : 0, cMaxRegistrationText);
    const std::string body = text.substr(1, kept);

    const std::vector<std::string> parts = string_split(body, '~');
    // Exactly one '~' is allowed, with something before it.
    if (parts.size() != 2 || parts[0].empty()) {
        return;
    }
    const std::vector<std::string> pieces = string_split(parts[1], ',');
    if (pieces.size() < 2) {
        return;
    }
    EthernetDeviceDetails details;
    // The first comma piece is the serial and the second the address; further pieces are ignored.
    details.address = pieces[1];
    // The serial is lowercased before it is checked and stored.
    details.serial = string_tolower(pieces[0]);
    if (!IsInternalAddress(details.address) || !IsValidSerial(details.serial)) {
        return;
    }
    // The registry key comes from the header's sender and instance, not from the message text.
    m_devices->RegisterDisplay(PackSender(header.Sender(), header.Instance()), std::move(details));
    m_requests->SendServiceMessage(header.Sender(), header.Instance(), "{RE}", eBitFieldDisplayRegistration);
}

bool DisplayHandler::IsInternalAddress(const std::string& address)
{
    uint32_t hostOrder = 0;
    // ParseDottedQuad yields host order, while InInternalNetwork is given network order.
    return NetworkUtils::ParseDottedQuad(address, hostOrder) && NetworkUtils::InInternalNetwork(htonl(hostOrder));
}

bool DisplayHandler::IsValidSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > cMaxSerialLength) {
        return false;
    }
    // Only 0x21 to 0x7E pass, so a space, a control character or a byte above 0x7E is refused.
    return std::all_of(serial.begin(), serial.end(),
                       [](char c) { return c >= 0x21 && c <= 0x7E && c != ',' && c != '='; });
}
