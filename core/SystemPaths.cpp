/*
 * Keeps one process-wide root prefix under a mutex, which Resolve puts in front of absolute paths.
 * HOME is read again on every call.
 */
#include "core/SystemPaths.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex rootMutex;
std::string& RootPath()
{
    static std::string root;
    return root;
}
}  // namespace

namespace SystemPaths {
std::string Resolve(const std::string& absolutePath)
{
    std::lock_guard<std::mutex> lock(rootMutex);
    // Plain concatenation: a root "/tmp/t" and "/log" give "/tmp/t/log".
    return RootPath() + absolutePath;
}

void SetRoot(const std::string& root)
{
    std::lock_guard<std::mutex> lock(rootMutex);
    RootPath() = root;
}

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string();
}
}  // namespace SystemPaths
