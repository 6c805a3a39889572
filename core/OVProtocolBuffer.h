#pragma once
#include <cstddef>
#include <cstdint>

// One board-protocol packet being built or read: the bytes from the first
// header byte on and how many of them are in use. A plain value that lives on
// the stack of the code building or receiving the packet; the array is never
// cleared, so making one costs nothing (only the first m_byteCount bytes mean
// anything). Belongs to one thread at a time.
struct OVProtocolBuffer {
    // The largest UDP payload over IPv4 rounded to what a u16 length can say.
    static constexpr std::size_t cCapacity = 65535;

    uint8_t m_bytes[cCapacity];
    std::size_t m_byteCount = 0;

    std::size_t FreeBytes() const { return m_byteCount < cCapacity ? cCapacity - m_byteCount : 0; }
};
