#pragma once

#include <optional>
#include <ostream>

// The service takes no options of its own; it answers only the two every
// program answers, and neither of them starts it. Called by main before
// anything else, so a question never binds the web port, makes folders under
// HOME or sends board traffic.
//
// Returns the exit status when the process should end at once (0 for
// --help and --version, 2 with the usage on `err` for anything else), or
// nothing when there are no arguments and the service should start.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
