// The reply the web server builds for one received request, with a fake
// route table: exact bytes, what the route sees, and failures kept inside.
#include "support/CapturedLog.h"
#include "support/FakeWebRequestHandler.h"
#include "web/WebSocket.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The length counts the body "Version 1.12.9": 7 + 1 + 6 = 14 bytes.
const std::string cVersionReply =
    "HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\nVersion 1.12.9";
// A not-found reply has no body and no length header.
const std::string cNotFound = "HTTP/1.0 404 Not Found\r\n\r\n";

std::string ReplyTo(WebSocket& server, const std::string& request)
{
    // Starting with text shows that GetResponse replaces the reply, and it returns true for a 404
    // as well.
    std::string reply = "left over";
    EXPECT_TRUE(server.GetResponse(request.data(), static_cast<int>(request.size()), reply));
    return reply;
}

struct ResponseCase {
    const char* name;
    std::string request;
    // What the route table is handed; nullptr when it must not be called.
    const char* query;
    std::string reply;
};

TEST(WebResponse, RepliesAndTheQueryTheRoutesSee)
{
    FakeWebRequestHandler handler;
    handler.answer = [](const std::string& query, std::string& reply) {
        // rfind at position 0 is a prefix test, so only queries starting "echo=" are answered.
        if (query.rfind("echo=", 0) != 0) {
            return false;
        }
        reply = "[" + query.substr(5) + "]";
        return true;
    };
    WebSocket server(&handler, nullptr);

    // Seven body bytes: "[a b+c]".
    const std::string echoed = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-Type: text/html\r\n\r\n[a b+c]";
    // %20 decodes to a space while "+" stays a plus, and an escape cut short is dropped. An
    // escaped nul ends the query there. é decodes to two UTF-8 bytes, so "[é]" is 4 bytes long.
    // The route is still called for a request with no query or a broken head, with "".
    const std::vector<ResponseCase> cases = {
        {"post with headers and a body", "POST /any/path?version=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody",
         "version=1", cVersionReply},
        {"no protocol", "GET /?version=1\n\n", "version=1", cVersionReply},
        {"no query", "GET /index.html HTTP/1.0\r\n\r\n", "", cNotFound},
        {"no route", "GET /?nothing=1 HTTP/1.0\r\n\r\n", "nothing=1", cNotFound},
        {"incomplete head", "GET /?version=1 HTTP/1.0\r\n", "", cNotFound},
        {"unparsable head", "GET\t/?version=1 HTTP/1.0\r\n\r\n", "", cNotFound},
        {"escapes decoded, plus kept", "GET /?echo=a%20b+c HTTP/1.0\r\n\r\n", "echo=a b+c", echoed},
        {"escape cut short", "GET /?echo=%4 HTTP/1.0\r\n\r\n", "echo=",
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Type: text/html\r\n\r\n[]"},
        {"escaped nul ends the query", "GET /?echo=ab%00cd HTTP/1.0\r\n\r\n", "echo=ab",
         "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nContent-Type: text/html\r\n\r\n[ab]"},
        {"content length counts bytes", "GET /?echo=%C3%A9 HTTP/1.0\r\n\r\n", "echo=\xC3\xA9",
         "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nContent-Type: text/html\r\n\r\n[\xC3\xA9]"},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting calls before and after shows that each request reaches the route exactly once.
        const std::size_t before = handler.Queries().size();
        EXPECT_EQ(ReplyTo(server, c.request), c.reply);
        const std::vector<std::string> queries = handler.Queries();
        ASSERT_EQ(queries.size(), before + 1);
        EXPECT_EQ(queries.back(), c.query);
    }
}

TEST(WebResponse, WithoutRouteTableEveryRequestIsNotFound)
{
    WebSocket server(nullptr, nullptr);
    EXPECT_EQ(ReplyTo(server, "GET /?version=1 HTTP/1.0\r\n\r\n"), cNotFound);
}

TEST(WebResponse, AnythingThrownIsLoggedAndAnsweredNotFound)
{
    FakeWebRequestHandler handler;
    WebSocket server(&handler, nullptr);
    const std::string request = "GET /?fail=1 HTTP/1.0\r\n\r\n";

    // The half-built reply must not reach the client, so the answer is the plain 404.
    handler.answer = [](const std::string&, std::string& reply) -> bool {
        reply = "half built";
        throw std::runtime_error("route broke");
    };
    CapturedLog log;
    EXPECT_EQ(ReplyTo(server, request), cNotFound);
    EXPECT_NE(log.Take().find("Error: Exception caught processing HTTP request route broke"),
              std::string::npos);

    // A thrown value that is not an exception is logged without a message.
    handler.answer = [](const std::string&, std::string&) -> bool { throw 42; };
    CapturedLog other;
    EXPECT_EQ(ReplyTo(server, request), cNotFound);
    EXPECT_NE(other.Take().find("Error: Exception caught processing HTTP request"), std::string::npos);

    // The next request is answered as usual.
    EXPECT_EQ(ReplyTo(server, "GET /?version=1 HTTP/1.0\r\n\r\n"), cVersionReply);
}

}  // namespace
