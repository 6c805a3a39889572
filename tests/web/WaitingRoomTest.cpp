// The web server's waiting room alone, its connections on local socket pairs.
#include "support/FakeClock.h"
#include "web/WaitingRoom.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// However a request comes in parts, its buffer holds no more than the most a
// request may be, in the room and once it has gone on: a room full of such
// connections holds what the room's header says.
TEST(WaitingRoom, RequestInPartsHoldsAtMostTheReceiveBytes)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    const std::size_t most = WaitingRoom::cReceiveBytes;
    const struct {
        const char* name;
        std::vector<std::size_t> parts;
        bool goesOn;
    } cases[] = {
        {"waits for the rest", {5000, 3000}, false},
        {"fills the buffer and goes on", {4097, most - 4097}, true},
    };
    // A head without its end.
    const std::string request = "GET /?" + std::string(most, 'a');
    std::vector<char> buffer(most);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        WaitingRoom room(4, 60000, 60000);
        std::size_t sent = 0;
        for (const std::size_t part : c.parts) {
            ASSERT_EQ(write(pair[1], request.data() + sent, part), static_cast<ssize_t>(part));
            sent += part;
            if (sent == part) {
                WebConnection newcomer;
                newcomer.descriptor = pair[0];
                room.Enter(std::move(newcomer), buffer.data(), Clock::SteadyNs());
            } else {
                ASSERT_EQ(room.Connections().size(), 1u);
                room.Read(room.Connections()[0], buffer.data());
            }
        }
        ASSERT_EQ(room.Whole().size(), c.goesOn ? 1u : 0u);
        const WebConnection& held = c.goesOn ? room.Whole()[0] : room.Connections().at(0);
        EXPECT_EQ(held.received, request.substr(0, sent));
        EXPECT_LE(held.received.capacity(), most);
        close(pair[1]);
    }
}

}  // namespace
