#include "web/WebConnection.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Drops what the client has sent and nobody will read: closing a socket with
// unread bytes resets the connection, and the system then throws away the
// part of the reply the client has not taken yet.
void DropUnread(int descriptor)
{
    char sink[4096];
    for (int turn = 0; turn < 64; ++turn) {
        const ssize_t got = recv(descriptor, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return;
        }
    }
}
}  // namespace

WebConnection::WebConnection(WebConnection&& other) noexcept
{
    *this = std::move(other);
}

WebConnection& WebConnection::operator=(WebConnection&& other) noexcept
{
    if (this != &other) {
        Close();
        WebConnectionState::operator=(std::move(other));
        other.descriptor = -1;
    }
    return *this;
}

WebConnection::~WebConnection()
{
    Close();
}

WebConnection::Shown WebConnection::ShownOfReply() const
{
    if (takenBeyondFirst) {
        return Shown::Reads;
    }
    // A reader found with its window full has had no look yet to show that
    // it takes more: cut now, it would mark its address as one that does not
    // read.
    return firstWindowFull && lookedPastFirst ? Shown::Unread : Shown::Filling;
}

void WebConnection::Close()
{
    if (descriptor >= 0) {
        if (phase == Phase::Sending) {
            // The system drops the unsent part at once and resets.
            const struct linger reset {1, 0};
            setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else if (phase == Phase::Closing) {
            DropUnread(descriptor);
        }
        close(descriptor);
        descriptor = -1;
    }
    reply.reset();
    received = std::string();
}
