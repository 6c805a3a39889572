// libFuzzer target: "fieldidjson" values against a small data store whose
// texts hold markup. The reply is one of the two error texts, or JSON of the
// request's shape with every first "da" a string and no '<', '>' or '&'.
#include "core/DataItem.h"
#include "core/IServiceStop.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchHome.h"
#include "tests/support/JsonShape.h"
#include "tests/support/WebRouteRig.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {
class NoStop final : public IServiceStop {
public:
    void RequestStop() override { std::abort(); }
    void WaitUntilStopped() override { std::abort(); }
};

struct Rig {
    Rig()
    {
        // Never ages: the fuzzer's inputs must not depend on the time taken.
        const struct {
            unsigned short sender;
            unsigned field;
            const char* text;
        } values[] = {
            {0x0D03, 0x0130, "three"},
            {0x0D04, 0x0130, "<script>x</script>"},
            {0x1F00, 0x1A14, "a&b>c"},
            {0x0B02, 0x7005, "<b>"},
        };
        for (const auto& v : values) {
            DataItem item(v.sender, static_cast<eLinkId>(0xE101), nullptr, static_cast<eConfigId>(0));
            item.AddMetaDataElement(static_cast<eFieldId>(v.field), v.text, false);
            routes.store.Update(item);
        }
    }

    NoStop service;
    WebRouteRig routes{&service, RecordingBus::Keep::Nothing};
};

Rig& TheRig()
{
    static Rig* rig = new Rig();
    return *rig;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    UseScratchHomeAndQuietOutput();
    TheRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Rig& rig = TheRig();
    const std::string query = "fieldidjson=" + std::string(reinterpret_cast<const char*>(data), size);
    std::string reply;
    try {
        FUZZ_CHECK(rig.routes.handler.HandleWebRequest(query, reply));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "exception out of the handler: %s\n", failure.what());
        std::abort();
    }
    if (reply == "Error: Request not in JSON format" || reply == "Error: Unexpected JSON format") {
        return 0;
    }
    FUZZ_CHECK(reply.find_first_of("<>&") == std::string::npos);
    // The value as the handler saw it: up to the next '&', read to its first NUL.
    const std::string value = WebRequestHandler::ParseQueryString(query)["fieldidjson"];
    rapidjson::Document request;
    rapidjson::Document answer;
    request.Parse<rapidjson::kParseIterativeFlag>(value.c_str());
    answer.Parse<rapidjson::kParseIterativeFlag>(reply.c_str());
    FUZZ_CHECK(!request.HasParseError() && request.IsObject());
    FUZZ_CHECK(!answer.HasParseError());
    const std::string difference = JsonShapeDifference(request, answer);
    if (!difference.empty()) {
        std::fprintf(stderr, "reply shape: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
