#include "core/CommandRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace {

// The service ignores SIGPIPE and its threads block the stop signals; a
// command it runs starts with the default action and nothing blocked, as
// shell pipelines expect: a command that raises either ends by it and gives
// no exit status.
TEST(CommandRunnerTest, CommandsStartWithDefaultSignalsAndGiveTheirStatus)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t savedMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &savedMask), 0);
    const int killedByPipe = CommandRunner::Get().Run({"sh", "-c", "kill -PIPE $$; exit 7"});
    const int killedByTerminate = CommandRunner::Get().Run({"sh", "-c", "kill -TERM $$; exit 7"});
    const int exited = CommandRunner::Get().Run({"sh", "-c", "exit 3"});
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGPIPE, &saved, nullptr);

    EXPECT_EQ(killedByPipe, -1);
    EXPECT_EQ(killedByTerminate, -1);
    EXPECT_EQ(exited, 3);
}

}  // namespace
