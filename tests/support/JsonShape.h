#pragma once
// A field-query reply checked against its request: the same members in the
// same order, arrays of the same length, equal scalars (doubles within a few
// units in the last place), except that the first "da" of each field entry
// (depth 5: root object, sender array, instance object, instance array,
// entry) must be a string. Recursive: callers keep documents to the depth a
// query can reach.
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

// Units in the last place a number may move on its way through the handler.
constexpr std::uint64_t cJsonShapeUlps = 8;

// How many doubles lie between a and b (0 when equal, -0 and +0 included);
// the largest count when either is not a number.
inline std::uint64_t JsonShapeUlpsApart(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // The bit patterns in one increasing order: negatives mirrored below zero.
    const auto ordered = [](double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const std::uint64_t sign = std::uint64_t{1} << 63;
        return (bits & sign) != 0 ? sign - (bits & ~sign) : sign + bits;
    };
    const std::uint64_t x = ordered(a);
    const std::uint64_t y = ordered(b);
    return x > y ? x - y : y - x;
}

inline std::string JsonShapeDifference(const rapidjson::Value& request, const rapidjson::Value& reply, int depth = 1)
{
    if (request.GetType() != reply.GetType()) {
        return "type differs at depth " + std::to_string(depth);
    }
    if (request.IsObject()) {
        if (request.MemberCount() != reply.MemberCount()) {
            return "member count differs at depth " + std::to_string(depth);
        }
        bool answerSeen = false;
        for (auto a = request.MemberBegin(), b = reply.MemberBegin(); a != request.MemberEnd(); ++a, ++b) {
            if (a->name != b->name) {
                return "member name differs at depth " + std::to_string(depth);
            }
            const bool answer = depth == 5 && !answerSeen && a->name.GetStringLength() == 2 &&
                                std::memcmp(a->name.GetString(), "da", 2) == 0;
            if (answer) {
                answerSeen = true;
                if (!b->value.IsString()) {
                    return "\"da\" is not a string";
                }
                continue;
            }
            std::string inner = JsonShapeDifference(a->value, b->value, depth + 1);
            if (!inner.empty()) {
                return inner;
            }
        }
        return "";
    }
    if (request.IsArray()) {
        if (request.Size() != reply.Size()) {
            return "array size differs at depth " + std::to_string(depth);
        }
        for (rapidjson::SizeType i = 0; i < request.Size(); ++i) {
            std::string inner = JsonShapeDifference(request[i], reply[i], depth + 1);
            if (!inner.empty()) {
                return inner;
            }
        }
        return "";
    }
    // The parser's default number conversion is not correctly rounded: a
    // double written out exactly can read back a few units in the last place
    // away (long numbers, such as 41 digits, do; so do subnormal ones, where
    // one unit is far more than any relative tolerance).
    if (request.IsDouble() && reply.IsDouble()) {
        return JsonShapeUlpsApart(request.GetDouble(), reply.GetDouble()) <= cJsonShapeUlps
                   ? ""
                   : "number differs at depth " + std::to_string(depth);
    }
    return request == reply ? "" : "value differs at depth " + std::to_string(depth);
}
