#pragma once
#include "core/Identifiers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 16-byte header at the start of every board-protocol packet, kept as the
// bytes that arrived. Byte 0 is the link letter (the path the data came by),
// byte 7 the sender and byte 8 the sender instance.
struct OVProtocolHeader {
    static constexpr std::size_t cSize = 16;
    static constexpr std::size_t cLinkLetterOffset = 0;
    static constexpr std::size_t cSenderOffset = 7;
    static constexpr std::size_t cInstanceOffset = 8;

    uint8_t m_bytes[cSize] = {};

    // Copies the header from the start of a packet; false, leaving the header
    // untouched, when fewer than cSize bytes are given.
    bool Assign(const uint8_t* data, std::size_t length)
    {
        if (data == nullptr || length < cSize) {
            return false;
        }
        std::memcpy(m_bytes, data, cSize);
        return true;
    }

    uint8_t LinkLetter() const { return m_bytes[cLinkLetterOffset]; }
    eSenderId Sender() const { return static_cast<eSenderId>(m_bytes[cSenderOffset]); }
    eSenderInstance Instance() const { return static_cast<eSenderInstance>(m_bytes[cInstanceOffset]); }
};
static_assert(sizeof(OVProtocolHeader) == OVProtocolHeader::cSize, "the header is exactly the packet's first 16 bytes");
