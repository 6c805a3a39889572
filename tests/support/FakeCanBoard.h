#pragma once
// The pilot interface board as the NMEA 2000 bus sees the pilot through it,
// for tests in a private network namespace with lo as the internal interface:
// CAN frames of the test's own making go to the pilot as 'C' data packets
// from 30/0 to 31/0 (version 2, check bytes) on the boards' data port, and a
// thread of its own collects the frames of the pilot's 'C' packets on port
// 2060 with their arrival times. Sending is safe from several threads.
#include "core/Identifiers.h"
#include "core/Multicast.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolHeader.h"
#include "support/DecodedPacket.h"
#include "support/MulticastTestSockets.h"
#include "support/N2kTestDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FakeCanBoard {
public:
    struct Frame {
        uint32_t id = 0;
        uint8_t length = 0;
        n2ktest::Bytes data;  // the first `length` bytes
        uint32_t high = 0;    // 0x6010 and 0x6011 as sent
        uint32_t low = 0;
        std::chrono::steady_clock::time_point at;
    };

    FakeCanBoard() : m_listener(Multicast::cInterfaceBoardPort, htonl(INADDR_LOOPBACK))
    {
        m_thread = std::thread([this] { Collect(); });
    }
    ~FakeCanBoard()
    {
        m_stop = true;
        m_thread.join();
    }
    FakeCanBoard(const FakeCanBoard&) = delete;
    FakeCanBoard& operator=(const FakeCanBoard&) = delete;

    bool Ready() const { return m_listener.Ready(); }

    // One 'C' packet from the interface board to the pilot with these frames.
    static std::vector<uint8_t> Packet(const std::vector<std::pair<uint32_t, n2ktest::Bytes>>& frames)
    {
        auto packet = std::make_unique<OVProtocolBuffer>();
        OVProtocolCompiler::BuildHeader(*packet, 'C', eSenderInterfaceBoard, static_cast<eSenderInstance>(0), 2,
                                        eMessageData, eBitFieldNone);
        OVProtocolCompiler::SetRecipient(*packet, eSenderPilot, static_cast<eSenderInstance>(0));
        for (const auto& [id, data] : frames) {
            OVProtocolCompiler::AddCanFrame(*packet, id, static_cast<uint8_t>(data.size()), data.data());
        }
        OVProtocolCompiler::AddChecksum(*packet);
        return std::vector<uint8_t>(packet->m_bytes, packet->m_bytes + packet->m_byteCount);
    }

    // One frame, one packet.
    bool Send(uint32_t id, const n2ktest::Bytes& data)
    {
        return m_board.Send(Multicast::cBoardDataPort, Packet({{id, data}}));
    }

    // A datagram as given, from the board's own socket (after what it sent before).
    bool SendDatagram(const std::vector<uint8_t>& datagram)
    {
        return m_board.Send(Multicast::cBoardDataPort, datagram);
    }

    // A message from `source`, cut into fast-packet frames when longer than 8 bytes.
    bool SendMessage(unsigned long pgn, uint8_t source, const n2ktest::Bytes& payload, unsigned long priority = 2,
                     unsigned long destination = 0xff)
    {
        const auto id = static_cast<uint32_t>(n2ktest::CanId(priority, pgn, source, destination));
        if (payload.size() <= 8) {
            return Send(id, payload);
        }
        bool sent = true;
        for (const n2ktest::Bytes& frame : n2ktest::FastPacketFrames(payload, m_sequence++ & 7)) {
            sent = Send(id, frame) && sent;
        }
        return sent;
    }

    bool Claim(uint8_t source, uint64_t name)
    {
        return SendMessage(60928, source, n2ktest::NameBytes(name), 6);
    }

    // The pilot's frames so far.
    std::vector<Frame> Frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<Frame> FramesWithId(uint32_t id) const
    {
        std::vector<Frame> found;
        for (const Frame& frame : Frames()) {
            if (frame.id == id) {
                found.push_back(frame);
            }
        }
        return found;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }

    // The payload of the first whole fast packet among `frames` (all of one
    // identifier); empty when there is none.
    static n2ktest::Bytes FastPacket(const std::vector<Frame>& frames)
    {
        std::vector<N2kTestDriver::Frame> sent;
        for (const Frame& frame : frames) {
            N2kTestDriver::Frame copy;
            copy.id = frame.id;
            copy.len = frame.length;
            std::copy(frame.data.begin(), frame.data.end(), copy.data.begin());
            sent.push_back(copy);
        }
        for (size_t first = 0; first < sent.size(); ++first) {
            size_t next = first;
            const n2ktest::Bytes payload = n2ktest::SentFastPacket(sent, first, next);
            if (!payload.empty()) {
                return payload;
            }
        }
        return {};
    }

    // The payload of the first whole fast packet with this identifier, once
    // its last frame has come; empty when none is whole within `timeout`. The
    // frames of a message come one by one, so a count of frames seen says
    // nothing of whether the rest are in.
    n2ktest::Bytes WaitForFastPacket(uint32_t id, std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            n2ktest::Bytes payload = FastPacket(FramesWithId(id));
            if (!payload.empty() || std::chrono::steady_clock::now() >= end) {
                return payload;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Model ID, software code and model version of a product-information
    // payload, each without its padding; nothing when the payload is not 134 bytes.
    static std::vector<std::string> ProductTexts(const n2ktest::Bytes& payload)
    {
        if (payload.size() != 134) {
            return {};
        }
        std::vector<std::string> texts;
        for (size_t at : {4, 36, 68}) {
            const std::string field(payload.begin() + at, payload.begin() + at + 32);
            texts.push_back(field.substr(0, field.find_first_of(std::string("\0\xFF", 2))));
        }
        return texts;
    }

private:
    void Collect()
    {
        while (!m_stop) {
            const std::vector<uint8_t> bytes = m_listener.Receive(std::chrono::milliseconds(20));
            if (bytes.empty()) {
                continue;
            }
            const auto at = std::chrono::steady_clock::now();
            const DecodedPacket packet = DecodedPacket::From(bytes);
            if (packet.header.LinkLetter() != 'C' || packet.header.Sender() != eSenderPilot || !packet.checkBytesMatch ||
                !packet.Has(0x6001) || !packet.Has(0x6002) || !packet.Has(0x6010) || !packet.Has(0x6011)) {
                continue;
            }
            Frame frame;
            frame.id = static_cast<uint32_t>(packet.Value(0x6001));
            frame.length = static_cast<uint8_t>(packet.Value(0x6002));
            frame.high = static_cast<uint32_t>(packet.Value(0x6010));
            frame.low = static_cast<uint32_t>(packet.Value(0x6011));
            for (unsigned i = 0; i < frame.length && i < 8; ++i) {
                const uint32_t word = i < 4 ? frame.high : frame.low;
                frame.data.push_back(static_cast<uint8_t>(word >> (24 - 8 * (i % 4))));
            }
            frame.at = at;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(frame);
        }
    }

    GroupListener m_listener;
    FakeBoard m_board;
    std::atomic<unsigned> m_sequence{0};
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
