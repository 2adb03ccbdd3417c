// The threads the core starts take no signal sent from outside: an interrupt must reach a
// thread that lasts the run, never one that is starting or ending.

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

#include "Platform.h"

namespace pelmora::platform {
namespace {

std::atomic<bool> taken{false};
std::atomic<pthread_t> takenBy{};

void Take(int) {
  takenBy.store(pthread_self());
  taken.store(true);
}

bool IsHeld(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(WorkerSignalsTest, AWorkerHoldsTheOutsideSignalsAndTheirHandlerRunsOnTheCaller) {
  struct sigaction action {};
  action.sa_handler = &Take;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGINT, &action, &previous), 0);

  ASSERT_FALSE(IsHeld(SIGINT));
  bool held[5] = {};
  // The worker raises the interrupt at the whole process; only the caller may take it.
  std::thread worker = StartWorkerThread([&held] {
    held[0] = IsHeld(SIGINT);
    held[1] = IsHeld(SIGTERM);
    held[2] = IsHeld(SIGHUP);
    held[3] = IsHeld(SIGQUIT);
    held[4] = IsHeld(SIGXFSZ);  // raised by the thread's own write: it must reach that thread
    kill(getpid(), SIGINT);
  });
  // The caller holds nothing once the thread is started.
  EXPECT_FALSE(IsHeld(SIGINT));
  worker.join();
  for (int i = 0; i < 1000 && !taken.load(); ++i) usleep(1000);

  EXPECT_TRUE(held[0] && held[1] && held[2] && held[3]);
  EXPECT_FALSE(held[4]);
  ASSERT_TRUE(taken.load());
  EXPECT_TRUE(pthread_equal(takenBy.load(), pthread_self()));
  sigaction(SIGINT, &previous, nullptr);
}

}  // namespace
}  // namespace pelmora::platform
