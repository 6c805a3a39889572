#pragma once
#include "core/DataItem.h"
#include "core/IThread.h"
#include "core/MessageQueue.h"

#include <cstddef>
#include <cstdint>

// The network watch ("Link monitor"): logs the kernel's link, IPv4 address and
// route events and publishes the network notice (sender 0x98, instance 0,
// configuration 20, no elements) each time the internal interface reports
// that it is up, so the multicast sockets are rebuilt on it.
//
// Threads: the application object builds, starts and deletes it; the thread
// "OVP/Netlink" alone reads the socket, handles the batches and publishes.
// Only messages from the kernel count: any local process may send to a
// netlink socket. Stopping wakes the wait at once.
class NetlinkReader : public IThread {
public:
    // Opens a routing netlink socket on the link, address and route groups;
    // throws std::system_error naming "socket()" or "bind()".
    explicit NetlinkReader(MessageQueue<DataItem>* bus);
    // Stops and joins the thread, then closes the socket.
    ~NetlinkReader() override;

    bool StartThread() override;
    void StopThread() override;

    enum class BatchResult { Continue, Done };
    // One batch of messages received from the kernel, `data` aligned to 4
    // bytes. Every message and attribute is checked against the bytes given.
    // Done after a done message: the watch then ends. Public for tests, which
    // feed crafted batches without the thread.
    BatchResult HandleBatch(const unsigned char* data, std::size_t length);
    // The socket's netlink port, so tests can send to it as another process would.
    uint32_t PortId() const;

    static constexpr std::size_t cBatchBytes = 8192;

private:
    void WatchThread();
    void HandleNewLink(const struct nlmsghdr* message);
    void HandleDeletedLink(const struct nlmsghdr* message);
    void HandleAddress(const struct nlmsghdr* message, bool added);
    void HandleRoute(const struct nlmsghdr* message, bool added);

    MessageQueue<DataItem>* m_bus;
    int m_socket = -1;
    // Written by StopThread to wake the thread's poll.
    int m_wakeFd = -1;
};
