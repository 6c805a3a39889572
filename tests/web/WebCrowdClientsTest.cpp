// ctest-labels: concurrency
// The web tests' readers count what the server did to their replies: a
// reader of the largest page that the server resets, or closes, while bytes
// it has received still wait to be read at its pace counts that reply as it
// ended once it stops, not as under way. Otherwise a test of whom the server
// cuts would pass with its readers cut. A server of the test's own, in a
// network namespace of the test's own.
#include "support/HttpClient.h"
#include "support/NetworkNamespace.h"
#include "support/WebCrowdClients.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr unsigned short cPort = 18081;
constexpr std::size_t cReaderRate = 100 * 1024;

// The state of this namespace's TCP socket with local port `port`, as
// /proc/net/tcp gives it (1 established, 8 close-wait); 0 when it is not
// listed, as a socket the peer reset is not.
int TcpState(unsigned port)
{
    std::ifstream table("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned localPort = 0;
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*u: %*8x:%4x %*8x:%*4x %2x", &localPort, &state) == 2 &&
            localPort == port) {
            return static_cast<int>(state);
        }
    }
    return 0;
}

// Sends what the socket takes now, up to `bytes`; what it sent.
std::size_t SendWhatFits(int descriptor, std::size_t bytes)
{
    const std::string chunk(65536, 'x');
    std::size_t sent = 0;
    while (sent < bytes) {
        const ssize_t got =
            send(descriptor, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (got <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(got);
    }
    return sent;
}

class PacedReadersTally : public PrivateNetworkTest {};

TEST_F(PacedReadersTally, ARepliesEndBehindBytesNotYetReadCountsAtStop)
{
    enum class End { Reset, Close, None };
    const struct {
        const char* name;
        End end;
        int whole;
        int cut;
        int underWay;
    } cases[] = {
        {"reset while bytes wait to be read", End::Reset, 0, 1, 0},
        {"closed whole while bytes wait to be read", End::Close, 1, 0, 0},
        {"still coming", End::None, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        const int reuse = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(cPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);

        WebCrowd::PacedReaders reader({{cReaderRate, 0}}, false, 1, cPort);
        // The server: the reply's head, then more than one turn of the
        // reader's, so that bytes wait in its socket while it rests a second.
        std::promise<unsigned> peerPort;
        int client = -1;
        std::thread server([&] {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            client = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (client < 0) {
                peerPort.set_value(0);
                return;
            }
            char request[512];
            (void)recv(client, request, sizeof request, 0);
            const std::size_t body = c.end == End::Close ? cReaderRate + 20000 : 8 * cReaderRate;
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
            (void)HttpClient::SendAll(client, head);
            if (c.end == End::Close) {
                // Whole, then the close after it.
                (void)HttpClient::SendAll(client, std::string(body, 'x'));
                shutdown(client, SHUT_WR);
            } else {
                std::size_t sent = 0;
                const auto until = std::chrono::steady_clock::now() + 300ms;
                while (sent < body && std::chrono::steady_clock::now() < until) {
                    sent += SendWhatFits(client, body - sent);
                    std::this_thread::sleep_for(5ms);
                }
                if (c.end == End::Reset) {
                    const linger reset{1, 0};
                    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    close(client);
                    client = -1;
                }
            }
            peerPort.set_value(ntohs(peer.sin_port));
        });
        reader.Start();
        std::future<unsigned> served = peerPort.get_future();
        ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
        const unsigned port = served.get();
        server.join();
        ASSERT_NE(port, 0u);
        // The reader has read its first turn and rests, and its side has
        // taken the server's end.
        const int ended = c.end == End::Reset ? 0 : c.end == End::Close ? 8 : 1;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((reader.LeastRead() < cReaderRate || TcpState(port) != ended) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(TcpState(port), ended);
        const std::size_t readAtStop = reader.LeastRead();
        reader.Stop();
        const WebCrowd::Tally& tally = reader.Tally();
        std::printf("%s: %zu bytes read at the reader's pace, then %s\n", c.name, readAtStop, tally.Text().c_str());
        EXPECT_EQ(tally.asks, 1);
        EXPECT_EQ(tally.whole, c.whole);
        EXPECT_EQ(tally.cut, c.cut);
        EXPECT_EQ(tally.underWay, c.underWay);
        EXPECT_EQ(reader.Cut(), c.cut);
        EXPECT_EQ(reader.Whole(), c.whole);
        if (client >= 0) {
            close(client);
        }
        close(listener);
    }
}

}  // namespace
