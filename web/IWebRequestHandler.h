#pragma once
#include <string>

// What the web server needs of the route table: one decoded query string in,
// a reply body out. True answers 200 with the body, false answers 404.
// Called on the web server thread only.
class IWebRequestHandler {
public:
    virtual ~IWebRequestHandler() = default;
    virtual bool HandleWebRequest(std::string query, std::string& reply) = 0;

    // A name for the reply to `query` when that reply only reads (a page):
    // requests whose names are equal and that come together may then get one
    // reply built once. Empty for a query that acts or whose reply echoes
    // its own text; such a query is always handled on its own.
    virtual std::string SharedReplyKey(const std::string& query)
    {
        (void)query;
        return std::string();
    }

    // True when handling `query` may change what the service holds or does
    // (a pilot command, a setting, an acknowledge, a cleared log). Such a
    // query is never served a shared reply, drops the shared replies built
    // before it, and once handled is always answered: a refusal then would
    // invite the client to do it again.
    virtual bool Acts(const std::string& query)
    {
        (void)query;
        return false;
    }
};
