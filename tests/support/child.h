// Runs a statement in a child process under a deadline, for tests of calls that could hang
// for good (an open of a FIFO) or must not touch the test process's own state.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace quorvel::testing {

// Runs `statement` in a forked child that SIGALRM ends after `sekunden`; fails the test when
// the child did not end normally with status 0 (a hang shows as "killed by signal 14").
inline void InKindMitFrist(unsigned sekunden, const std::function<void()>& statement) {
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    alarm(sekunden);
    statement();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                    << " (14: it hung past its " << sekunden << " s)";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace quorvel::testing
