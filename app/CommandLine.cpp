/*
 * Matches argv exactly: no arguments starts the service, and a lone "--version" or "--help" prints
 * to `out` and returns 0. Anything else prints a complaint and the usage to `err` and returns 2.
 */
#include "app/CommandLine.h"

#include "core/Version.h"

#include <cstring>

namespace {
void PrintUsage(std::ostream& stream)
{
    stream << "Usage: ovpilot [--help | --version]\n"
              "Runs the "
           << PRODUCT
           << " control service in the foreground until SIGINT, SIGHUP or SIGTERM.\n"
              "It takes no options: settings live in $HOME/autopilot/config/config.db, the event log goes to\n"
              "standard output and $HOME/autopilot/logs/eventlogs, and the web interface listens on TCP port 8081.\n"
              "  --help     print this text\n"
              "  --version  print the version\n";
}
}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    if (argc < 2) {
        return std::nullopt;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        out << PRODUCT << ' ' << VERSION << " (" << PRODUCT_CODE << ", " << RELEASE_DATE << ")\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(out);
        return 0;
    }
    // An argument after a known flag also lands here. For example, "ovpilot --help x" has argc 3,
    // so it skips both checks and is reported as unknown argument "--help".
    err << "ovpilot: unknown argument \"" << argv[1] << "\"\n";
    PrintUsage(err);
    return 2;
}
