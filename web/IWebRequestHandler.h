#pragma once
#include <string>

// What handling one query did to what the pages show, as the web server needs
// it for the copies and sizes of pages it keeps.
struct WebRequestEffect {
    // It changed what the service holds or does: a page built before may be
    // stale.
    bool acted = false;
    // The shared-reply name of a page it may have made much shorter (a log it
    // emptied); empty when none.
    std::string shrunkPage;
};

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
    // query is never served a shared reply.
    virtual bool Acts(const std::string& query)
    {
        (void)query;
        return false;
    }

    // Asked right after HandleWebRequest(query) has returned or thrown: what
    // handling it did. A query that acted drops the shared replies built
    // before it and is always answered (a refusal then would invite the
    // client to do it again); the size last measured of a page it shrank
    // refuses nobody. By default, what Acts foresaw, and no page shrunk.
    virtual WebRequestEffect EffectOf(const std::string& query)
    {
        WebRequestEffect effect;
        effect.acted = Acts(query);
        return effect;
    }
};
