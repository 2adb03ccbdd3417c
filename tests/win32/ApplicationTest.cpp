/*
 * Checks the top-level failure reporting and the message-loop helpers against a live main window.
 * SetUp builds and shows a TfrmMain and lets its loop go idle. TearDown destroys it and empties
 * the thread's queue, so that a quit request it posts cannot reach the next test. Each test arms a
 * TScreen with the key that closes a modal box before the code that raises the box runs. The
 * TScreen records every box it meets, for the assertions.
 */
#include <windows.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Application.h"
#include "Errors.h"
#include "MainFrm.h"
#include "Messages.h"
#include "Win32TestSupport.h"

using namespace pelmora;
using namespace pelmora::test;

namespace {

class ApplicationTest : public testing::Test {
protected:
  void SetUp() override {
    frm_ = std::make_unique<TfrmMain>(GetModuleHandleA(nullptr));
    frm_->Show();
    LetLoopIdle(*frm_);
  }
  void TearDown() override {
    frm_.reset();
    MSG message;
    // Discards whatever destroying the window left in the queue, so the next test starts with an
    // empty queue.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  std::unique_ptr<TfrmMain> frm_;
};

// Every failure that escapes a handler ends in one stop box captioned with the application
// title, with the full stop where the message's last character asks for it.
TEST_F(ApplicationTest, ErrorReport) {
  const std::string cannotOpen = MsgCannotOpen("C:\\data\\a.csv", "reason");
  struct Row {
    const char* name;
    std::exception_ptr failure;
    std::string shown;
  };
  // The slash row checks the character code one above the full stop's ('/' is 0x2F and '.' is
  // 0x2E), so a range comparison that is off by one fails here. The empty message gets no full
  // stop.
  const Row rows[] = {
      {"Japanese last character", std::make_exception_ptr(EInOutError(2, MsgInOutError(2))), MsgInOutError(2) + "."},
      {"cannot-open text", std::make_exception_ptr(EFOpenError(cannotOpen)), cannotOpen + "."},
      {"closing parenthesis", std::make_exception_ptr(EInOutError(32, MsgInOutError(32))), MsgInOutError(32)},
      {"full stop", std::make_exception_ptr(EConvertError("done.")), "done."},
      {"exclamation mark", std::make_exception_ptr(EConvertError("stop!")), "stop!"},
      {"trailing blank", std::make_exception_ptr(EConvertError("abc ")), "abc "},
      {"slash, just above the full stop", std::make_exception_ptr(EConvertError("a/")), "a/."},
      {"empty message", std::make_exception_ptr(EConvertError("")), ""},
      {"memory exhausted", std::make_exception_ptr(std::bad_alloc()), MsgOutOfMemory() + "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TScreen screen;
    // The Enter answer is armed before the failure is raised, because the report box is modal and
    // shows while the failure is being handled.
    screen.Answer(PressKey(VK_RETURN));
    // Keeping each failure as an exception_ptr lets one loop raise types as unrelated as
    // EInOutError and std::bad_alloc through the same Guarded call.
    Guarded([&row] { std::rethrow_exception(row.failure); });

    ASSERT_EQ(screen.Seen().size(), 1u);
    const TSeenModal& report = screen.Seen().front();
    EXPECT_EQ(report.className, "#32770");
    EXPECT_EQ(report.title, "Pelmora Converter");
    EXPECT_EQ(report.icon, IDI_ERROR);
    EXPECT_EQ(report.text, row.shown);
    EXPECT_FALSE(report.stuck);
    EXPECT_TRUE(screen.AllAnswered());
  }
}

// A failing idle step is reported like a failing handler, and the loop goes on.
TEST_F(ApplicationTest, FailingIdleStepIsReportedAndTheLoopGoesOn) {
  TScreen screen;
  screen.Answer(PressKey(VK_RETURN));
  int turns = 0;
  const auto idle = [&turns] {
    if (++turns == 1) throw EInOutError(101, MsgInOutError(101));
  };
  // The first idle step throws, yet the turn must still return true, which means go on, after its
  // report has been shown.
  EXPECT_TRUE(RunLoopTurn(frm_->Handle, idle));
  ASSERT_EQ(screen.Seen().size(), 1u);
  EXPECT_EQ(screen.Seen().front().text, MsgInOutError(101) + ".");
  // On the second turn the idle step runs again and does not throw, so the failed step was not
  // dropped. The window is enabled again after the modal report.
  EXPECT_TRUE(RunLoopTurn(frm_->Handle, idle));
  EXPECT_EQ(turns, 2);
  EXPECT_TRUE(IsWindowEnabled(frm_->Handle));
}

// A quit request met while a run hands out the pending messages stays for the loop.
TEST_F(ApplicationTest, QuitRequestDuringPendingMessagesEndsTheLoop) {
  PostMessageA(frm_->Handle, WM_NULL, 0, 0);
  // The quit request sits behind the WM_NULL. ProcessPendingMessages must hand out the WM_NULL and
  // leave the quit, with its exit code 3, for the loop. The next turn then returns false and runs
  // no idle step.
  PostQuitMessage(3);
  frm_->ProcessPendingMessages();
  int idleSteps = 0;
  EXPECT_FALSE(RunLoopTurn(frm_->Handle, [&idleSteps] { ++idleSteps; }));
  EXPECT_EQ(idleSteps, 0);
  EXPECT_EQ(RunMessageLoop(frm_->Handle, [&idleSteps] { ++idleSteps; }), 3);
  EXPECT_EQ(idleSteps, 0);
}

}  // namespace
