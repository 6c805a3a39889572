#pragma once
// A board's boot loader for the firmware update tests: a UDP socket on one
// address and port (127.0.0.1:16388 as the board, another loopback address as
// a foreign host) with a thread that records every datagram and hands it to
// the test's script, which may answer. Only for tests inside a private network
// namespace. The script runs on the loader's thread; it is set before Start.
#include "support/ShownWithin.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

class FakeBootLoader {
public:
    struct Datagram {
        uint16_t sourcePort;  // host order
        std::vector<uint8_t> bytes;

        // The fields of a boot-loader command.
        uint16_t Counter() const { return bytes.size() >= 6 ? static_cast<uint16_t>(bytes[4] | bytes[5] << 8) : 0; }
        uint16_t Token() const { return bytes.size() >= 4 ? static_cast<uint16_t>(bytes[2] | bytes[3] << 8) : 0; }
        int Code() const { return bytes.size() >= 7 ? bytes[6] : -1; }
        std::vector<uint8_t> Data() const
        {
            return bytes.size() > 7 ? std::vector<uint8_t>(bytes.begin() + 7, bytes.end()) : std::vector<uint8_t>();
        }
    };
    using Script = std::function<void(FakeBootLoader& loader, const Datagram& command)>;

    static constexpr uint16_t cPort = 16388;
    static constexpr uint16_t cToken = 0x4321;

    explicit FakeBootLoader(const std::string& address, uint16_t port = cPort)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int enable = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        m_ready = m_fd >= 0 && inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
                  bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        m_local = local;
    }
    ~FakeBootLoader()
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_fd);
    }
    FakeBootLoader(const FakeBootLoader&) = delete;
    FakeBootLoader& operator=(const FakeBootLoader&) = delete;

    bool Ready() const { return m_ready; }

    // Starts listening; every datagram is recorded, then given to the script.
    void Start(Script script)
    {
        m_script = std::move(script);
        m_running = true;
        m_thread = std::thread([this] { Listen(); });
    }

    // The answer a boot loader gives to a command: its counter and code
    // echoed, version major.minor and the token; 19 bytes.
    static std::vector<uint8_t> Answer(const Datagram& command, uint8_t major = 1, uint8_t minor = 5)
    {
        std::vector<uint8_t> answer(19, 0);
        answer[0] = 0x5A;
        answer[1] = 0xA5;
        answer[4] = static_cast<uint8_t>(command.Counter() & 0xFF);
        answer[5] = static_cast<uint8_t>(command.Counter() >> 8);
        answer[6] = static_cast<uint8_t>(command.Code());
        answer[8] = major;
        answer[9] = minor;
        answer[10] = static_cast<uint8_t>(cToken & 0xFF);
        answer[11] = static_cast<uint8_t>(cToken >> 8);
        return answer;
    }
    // A script that answers every command.
    static Script Answering()
    {
        return [](FakeBootLoader& loader, const Datagram& command) {
            loader.SendTo(command.sourcePort, Answer(command));
        };
    }

    // Sends from this loader's socket to `port` on 127.0.0.1.
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }

    std::vector<Datagram> Received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // The datagrams once at least `count` have come, or what came within the timeout.
    std::vector<Datagram> WaitForDatagrams(std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
        return m_received;
    }

    // Every datagram that reached the socket before this call, once a marker
    // the loader sends to itself now has been read after them (one queue, in
    // order): for a test that judges that nothing more came. False when the
    // marker was not read within Shown::cLimit.
    bool ReceivedUpToNow(std::vector<Datagram>& received)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::size_t markers = m_markers;
        const uint8_t marker = 0;
        sendto(m_fd, &marker, sizeof marker, 0, reinterpret_cast<const sockaddr*>(&m_local), sizeof m_local);
        const bool read = m_arrived.wait_for(lock, Shown::cLimit, [&] { return m_markers > markers; });
        received = m_received;
        return read;
    }

private:
    void Listen()
    {
        std::vector<uint8_t> buffer(70000);
        while (m_running) {
            pollfd wait{m_fd, POLLIN, 0};
            if (poll(&wait, 1, 20) != 1) {
                continue;
            }
            sockaddr_in source{};
            socklen_t length = sizeof source;
            const ssize_t got =
                recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
            if (got < 0) {
                continue;
            }
            if (source.sin_addr.s_addr == m_local.sin_addr.s_addr && source.sin_port == m_local.sin_port) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_markers;
                m_arrived.notify_all();
                continue;
            }
            Datagram datagram{ntohs(source.sin_port),
                              std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(datagram);
            }
            m_arrived.notify_all();
            if (m_script) {
                m_script(*this, datagram);
            }
        }
    }

    int m_fd = -1;
    sockaddr_in m_local{};
    bool m_ready = false;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    Script m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Datagram> m_received;
    std::size_t m_markers = 0;
};
