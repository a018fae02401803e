#pragma once

#include <asio/awaitable.hpp>
#include <memory>

namespace pelmor::runtime {

// State that each thread keeps for what runs on it (the log's current spans), but that belongs
// to one task or to one stretch of a task: the runtime enters the hook before each piece of that
// task or stretch runs (its start, and each resumption after a wait, on whichever worker) and
// leaves it after the piece. `enter` makes the hook's state the thread's and keeps what the
// thread had; `leave` takes the hook's state back (as the piece left it) and gives the thread
// what it had. The pieces of one hook never run at once. When a piece of another hook runs inside
// a piece (a stretch that ends resumes its awaiter at once, on the same thread), the outer hook
// is left for the inner piece and entered again after it, so each piece sees its own state.
class ResumeHook {
 public:
  virtual ~ResumeHook() = default;
  virtual void enter() noexcept = 0;
  virtual void leave() noexcept = 0;
};

// Runs `work` as a stretch of the calling task with `hook` entered around each of its pieces,
// and awaits it: its exception comes out here, and cancelling the task cancels it. What the
// caller does after the co_await runs in its own state again. Call from inside a task.
asio::awaitable<void> with_resume_hook(asio::awaitable<void> work,
                                       std::shared_ptr<ResumeHook> hook);

}  // namespace pelmor::runtime
