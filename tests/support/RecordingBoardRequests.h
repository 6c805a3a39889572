#pragma once
// Stands in for the board request handler behind the packet reader: records
// the type, sender and bytes of every request and service packet and every
// status sender. Any thread may call and read.
#include "boards/IBoardRequestHandler.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolHeader.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class RecordingBoardRequests final : public IBoardRequestHandler {
public:
    struct Packet {
        uint8_t type;
        std::vector<uint8_t> bytes;
    };

    void HandleRequestMessage(const OVProtocolBuffer& packet) override { Record(packet); }
    void HandleServiceMessage(const OVProtocolBuffer& packet) override { Record(packet); }
    void RecordStatusSender(eSenderId sender, eSenderInstance instance) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statusSenders.emplace_back(sender, instance);
    }

    std::vector<Packet> Packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    std::vector<std::pair<int, int>> StatusSenders() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<int, int>> senders;
        for (const auto& sender : m_statusSenders) {
            senders.emplace_back(sender.first, sender.second);
        }
        return senders;
    }

private:
    void Record(const OVProtocolBuffer& packet)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back({packet.m_bytes[OVProtocolHeader::cMessageTypeOffset],
                             std::vector<uint8_t>(packet.m_bytes, packet.m_bytes + packet.m_byteCount)});
    }

    mutable std::mutex m_mutex;
    std::vector<Packet> m_packets;
    std::vector<std::pair<eSenderId, eSenderInstance>> m_statusSenders;
};
