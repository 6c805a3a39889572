#pragma once

#include <cstdio>
#include <cstring>

// Every tool answers --help alone with its usage on standard output and
// status 0, before it reads anything; any wrong call gets the same usage on
// standard error and status 2.
inline bool HelpAsked(int argc, char** argv)
{
    return argc == 2 && std::strcmp(argv[1], "--help") == 0;
}

inline int PrintUsage(const char* usage, bool asked)
{
    std::fputs(usage, asked ? stdout : stderr);
    return asked ? 0 : 2;
}
