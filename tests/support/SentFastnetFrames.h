#pragma once
// The Fastnet frames a test's sender has put out through the recording
// multicast senders, as the board receives them, a few at a time.
#include "support/DecodedPacket.h"
#include "support/FastnetFrameText.h"
#include "support/RecordingSenderFactory.h"

#include <cstddef>
#include <vector>

class SentFastnetFrames {
public:
    explicit SentFastnetFrames(const RecordingSenderFactory& packets) : m_packets(packets) {}

    // The frames sent since the previous call.
    std::vector<FastnetFrame> Take()
    {
        std::vector<FastnetFrame> frames;
        const auto all = m_packets.Packets();
        for (std::size_t i = m_taken; i < all.size(); ++i) {
            const DecodedPacket packet = DecodedPacket::From(all[i].bytes);
            frames.emplace_back(packet.payload.begin(), packet.payload.end());
        }
        m_taken = all.size();
        return frames;
    }

private:
    const RecordingSenderFactory& m_packets;
    std::size_t m_taken = 0;
};
