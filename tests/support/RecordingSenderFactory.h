#pragma once
// Per-packet senders that record instead of sending: the port and bytes of
// every packet sent, in order. Installs itself while alive. Told to fail, Open
// throws the way a socket set-up failure does; told to fail sends, Send throws
// although senders promise not to, for callers that guard against it. Recording senders count their
// sends like open multicast senders. Any thread may send and read. A test may
// have each recorded packet handed to a function (a board answering at once),
// or hold every Open until let go (a socket set-up stuck in the kernel).
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolBuffer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class RecordingSenderFactory final : public MulticastSenderFactory {
public:
    struct Packet {
        uint16_t port;
        std::vector<uint8_t> bytes;
    };

    RecordingSenderFactory() { MulticastSenderFactory::Set(this); }
    ~RecordingSenderFactory() override { MulticastSenderFactory::Set(nullptr); }
    RecordingSenderFactory(const RecordingSenderFactory&) = delete;
    RecordingSenderFactory& operator=(const RecordingSenderFactory&) = delete;

    std::unique_ptr<MulticastSenderInterface> Open(uint16_t port) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_opened;
        ++m_heldOpens;
        m_gate.notify_all();
        m_gate.wait(lock, [this] { return !m_holdOpens; });
        --m_heldOpens;
        if (m_failure != 0) {
            throw std::system_error(m_failure, std::system_category(), m_failingCall);
        }
        return std::make_unique<Sender>(this, port);
    }

    // Open throws std::system_error(errorCode, call) until told otherwise (0).
    void Fail(int errorCode, const std::string& call = "socket()")
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = errorCode;
        m_failingCall = call;
    }

    // Open waits from HoldOpens until ReleaseOpens.
    void HoldOpens()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdOpens = true;
    }
    void ReleaseOpens()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holdOpens = false;
        }
        m_gate.notify_all();
    }
    // Whether some thread waits in Open within the timeout.
    bool WaitForHeldOpen(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_gate.wait_for(lock, timeout, [this] { return m_heldOpens > 0; });
    }

    // Send throws std::system_error(errorCode, "sendto()") until told otherwise (0).
    void FailSends(int errorCode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sendFailure = errorCode;
    }

    // Called on the sending thread with each packet once it is recorded, with
    // no lock held. Set it before anything sends.
    void OnSend(std::function<void(const Packet&)> onSend)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onSend = std::make_shared<const std::function<void(const Packet&)>>(std::move(onSend));
    }

    std::vector<Packet> Packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    // The packets once at least `count` have been sent, or what came within the timeout.
    std::vector<Packet> WaitForPackets(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sent.wait_for(lock, timeout, [&] { return m_packets.size() >= count; });
        return m_packets;
    }
    int OpenCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }

private:
    class Sender final : public MulticastSenderInterface {
    public:
        Sender(RecordingSenderFactory* factory, uint16_t port) : m_factory(factory), m_port(port) {}
        void Send(const OVProtocolBuffer& packet) override
        {
            CountSend();
            Packet recorded{m_port, std::vector<uint8_t>(packet.m_bytes, packet.m_bytes + packet.m_byteCount)};
            std::shared_ptr<const std::function<void(const Packet&)>> onSend;
            {
                std::lock_guard<std::mutex> lock(m_factory->m_mutex);
                if (m_factory->m_sendFailure != 0) {
                    throw std::system_error(m_factory->m_sendFailure, std::system_category(), "sendto()");
                }
                m_factory->m_packets.push_back(recorded);
                onSend = m_factory->m_onSend;
            }
            m_factory->m_sent.notify_all();
            // Called outside the lock: a hook may ask the recorder for its packets.
            if (onSend && *onSend) {
                (*onSend)(recorded);
            }
        }

    private:
        RecordingSenderFactory* m_factory;
        uint16_t m_port;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_sent;
    std::condition_variable m_gate;
    bool m_holdOpens = false;
    int m_heldOpens = 0;
    std::vector<Packet> m_packets;
    int m_opened = 0;
    int m_failure = 0;
    int m_sendFailure = 0;
    std::string m_failingCall;
    std::shared_ptr<const std::function<void(const Packet&)>> m_onSend;  // guarded by m_mutex
};
