#pragma once
#include <string>

// What the web server needs of the route table: one decoded query string in,
// a reply body out. True answers 200 with the body, false answers 404.
// Called on the web server thread only.
class IWebRequestHandler {
public:
    virtual ~IWebRequestHandler() = default;
    virtual bool HandleWebRequest(std::string query, std::string& reply) = 0;
};
