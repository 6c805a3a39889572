/*
 * Tests AnswerCommandLine, which takes argc, argv and an output and an error stream and returns an
 * optional exit status. A table of cases gives the arguments after the program name, the expected
 * status, and whether the usage text or the product-and-version line should show up on each
 * stream. Only a lone --help or --version is answered with 0; anything else gets 2 and usage on
 * the error stream. With no arguments at all, no status comes back and nothing is written.
 */
#include "app/CommandLine.h"

#include "core/Version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {
// One row: the expected status, and which stream should carry the usage text or the version line.
struct CommandLineCase {
    std::vector<const char*> arguments;  // after the program name
    int status;
    bool usageOnOut;
    bool usageOnErr;
    bool versionOnOut;
};

TEST(CommandLineTest, AnswersHelpAndVersionAndRefusesEverythingElse)
{
    const std::vector<CommandLineCase> cases = {
        {{"--help"}, 0, true, false, false},
        {{"--version"}, 0, false, false, true},
        {{"-h"}, 2, false, true, false},
        {{"--verbose"}, 2, false, true, false},
        {{"start"}, 2, false, true, false},
        {{""}, 2, false, true, false},
        {{"--help", "extra"}, 2, false, true, false},
        {{"--version", "--help"}, 2, false, true, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"ovpilot"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::ostringstream out, err;
        const auto status = AnswerCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
        // Each row has at least one argument, so element 0 always exists; the "" case's label is
        // empty.
        const std::string label = c.arguments[0];
        ASSERT_TRUE(status.has_value()) << label;
        EXPECT_EQ(*status, c.status) << label;
        EXPECT_EQ(out.str().find("Usage: ovpilot") != std::string::npos, c.usageOnOut) << label;
        EXPECT_EQ(err.str().find("Usage: ovpilot") != std::string::npos, c.usageOnErr) << label;
        EXPECT_EQ(out.str().find(std::string(PRODUCT) + " " + VERSION) != std::string::npos, c.versionOnOut)
            << label;
        // A refusal must leave standard output empty, with the usage text going to the error
        // stream only.
        if (c.status != 0) {
            EXPECT_EQ(out.str(), "") << label;
        }
    }
}

TEST(CommandLineTest, NoArgumentsStartTheService)
{
    const char* argv[] = {"ovpilot"};
    std::ostringstream out, err;
    // An empty optional means no status was decided, so the caller goes on to start the service.
    EXPECT_FALSE(AnswerCommandLine(1, argv, out, err).has_value());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}
}  // namespace
