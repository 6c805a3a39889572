#pragma once
// The regular-expression search that the web query splitter stands in for:
// "([\w+%]+)=([^&]*)" searched again from the end of each match, a later
// value replacing an earlier one. Tests, the differential fuzz target and the
// benchmark compare the splitter with it. Quadratic on long keys without '='.
#include <map>
#include <regex>
#include <string>

inline std::map<std::string, std::string> SplitQueryByPattern(const std::string& query)
{
    static const std::regex pattern("([\\w+%]+)=([^&]*)");
    std::map<std::string, std::string> parameters;
    std::smatch match;
    auto from = query.cbegin();
    while (std::regex_search(from, query.cend(), match, pattern)) {
        parameters[match[1].str()] = match[2].str();
        from = match.suffix().first;
    }
    return parameters;
}
