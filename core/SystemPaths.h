#pragma once
#include <string>

// The fixed absolute paths the service touches (/log, /media/datalogs, /sys/...,
// /etc/network/interfaces) all pass through Resolve, so tests can move them
// under a temporary root. Files under HOME are found from HomeDirectory().
namespace SystemPaths {
// root + absolutePath; the root is empty in production.
std::string Resolve(const std::string& absolutePath);
// For tests, before the code under test runs.
void SetRoot(const std::string& root);
// The HOME variable, or the empty text when it is not set.
std::string HomeDirectory();
}  // namespace SystemPaths
