#pragma once
// The packet reader's receive buffer, kept as the reader thread keeps it: one
// buffer for every datagram, so bytes past a short datagram's end are still
// those of the one before.
#include "boards/OVProtocolHandler.h"
#include "core/OVProtocolBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <vector>

class ReaderBuffer {
public:
    // Copies the datagram into the buffer and hands it to the reader.
    void Feed(OVProtocolHandler& reader, const std::vector<uint8_t>& datagram)
    {
        ASSERT_LE(datagram.size(), OVProtocolBuffer::cCapacity);
        if (!datagram.empty()) {
            std::memcpy(m_buffer->m_bytes, datagram.data(), datagram.size());
        }
        m_buffer->m_byteCount = datagram.size();
        reader.ProcessMessage(*m_buffer, in_addr{}, 0);
    }

private:
    std::unique_ptr<OVProtocolBuffer> m_buffer = std::make_unique<OVProtocolBuffer>();
};
