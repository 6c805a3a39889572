#pragma once
// A route table for web server tests: "version=1" answers the service's
// version text; any other query is answered by `answer` when set, otherwise
// refused (404); replies are shared only as `sharedKey` names them,
// queries act only as `acts` says, and what handling one did is what `effect`
// says (else what `acts` said, and no page shrunk).
// Records every query it is handed. Called on the web server
// thread; read by the test under the same lock.
#include "core/Version.h"
#include "web/IWebRequestHandler.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeWebRequestHandler : public IWebRequestHandler {
public:
    // Runs on the web server thread; may throw.
    std::function<bool(const std::string& query, std::string& reply)> answer;
    // The name of a query's shared reply; none when unset.
    std::function<std::string(const std::string& query)> sharedKey;
    // Whether a query acts; none does when unset.
    std::function<bool(const std::string& query)> acts;
    // What handling a query did; asked right after it was handled.
    std::function<WebRequestEffect(const std::string& query)> effect;

    bool HandleWebRequest(std::string query, std::string& reply) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queries.push_back(query);
        }
        if (query == "version=1") {
            reply = std::string("Version ") + VERSION;
            return true;
        }
        return answer ? answer(query, reply) : false;
    }

    std::string SharedReplyKey(const std::string& query) override
    {
        return sharedKey ? sharedKey(query) : std::string();
    }

    bool Acts(const std::string& query) override { return acts ? acts(query) : false; }

    WebRequestEffect EffectOf(const std::string& query) override
    {
        return effect ? effect(query) : IWebRequestHandler::EffectOf(query);
    }

    std::vector<std::string> Queries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_queries;
};
