// The handle through which every reader reaches the session service: waiting before start-up has
// published, woken all at once, and the recorded failure.
#include "core/account/session.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "commands/managed_state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/auth/auth.hpp"

namespace pelmor::account {
namespace {

// Readers of the handle wait until either a service is installed or a failure is recorded, and
// both outcomes stay for readers who come later. The tests start readers as tasks on a runtime,
// let it go idle to show that they are blocked, then publish and look at what each reader stored.
// This session with fixed signed-out answers serves only as a pointer to compare, since no test
// calls its methods. The last tests reach the handle through the managed state, as commands do.
struct NoSession final : AccountSession {
  asio::awaitable<std::optional<User>> snapshot_auth_state() override { co_return std::nullopt; }
  asio::awaitable<AuthResult<bool>> validate_session() override { co_return false; }
  asio::awaitable<base::Result<AuthenticatedSession, std::string>> require_authenticated_session(
      bool) override {
    co_return base::Unexpected(std::string("Not authenticated"));
  }
  asio::awaitable<std::optional<User>> get_current_user() override { co_return std::nullopt; }
  void spawn_background_token_refresh() override {}
};

// Both pointers are taken by value, so the coroutine owns its share of the handle and the result
// while it is suspended. The optional stays empty until read() has returned, which tells "still
// waiting" from "answered with an error".
asio::awaitable<void> read_into(std::shared_ptr<AuthHandle> handle,
                                std::shared_ptr<std::optional<AuthResult<AuthHandle::Service>>> out) {
  out->emplace(co_await handle->read());
}

class AuthHandleTest : public ::testing::Test {
 protected:
  runtime::Runtime runtime_;
  std::shared_ptr<AuthHandle> handle_ = std::make_shared<AuthHandle>();
};

TEST_F(AuthHandleTest, ReadersBeforePublishingWaitAndOnePublicationWakesThemAll) {
  auto first = std::make_shared<std::optional<AuthResult<AuthHandle::Service>>>();
  auto second = std::make_shared<std::optional<AuthResult<AuthHandle::Service>>>();
  auto a = runtime::spawn(runtime_, read_into(handle_, first));
  auto b = runtime::spawn(runtime_, read_into(handle_, second));
  // Once the runtime is idle both tasks have run as far as they can, so being unfinished means
  // that they are waiting and not that they haven't started.
  runtime_.wait_idle();
  EXPECT_FALSE(a.finished());
  EXPECT_FALSE(b.finished());
  // Nothing published: a try gives no service and no error.
  auto tried = handle_->try_read();
  ASSERT_TRUE(tried.has_value());
  EXPECT_EQ(*tried, nullptr);

  auto service = std::make_shared<NoSession>();
  // One install serves both readers. The waits after it let the tasks write their results before
  // these are read.
  runtime::block_on(runtime_, handle_->install(service));
  runtime::block_on(runtime_, a.wait());
  runtime::block_on(runtime_, b.wait());
  ASSERT_TRUE(first->has_value() && (*first)->has_value());
  // The three stars go through the shared pointer, the optional and the result to the service
  // pointer itself.
  EXPECT_EQ(***first, service);
  EXPECT_EQ(***second, service);
  // A reader after publication gets it at once, and so does a try.
  EXPECT_EQ(runtime::block_on(runtime_, handle_->read()).value(), service);
  EXPECT_EQ(handle_->try_read().value(), service);
}

TEST_F(AuthHandleTest, ARecordedFailureReachesWaitingAndLaterReaders) {
  auto waiting = std::make_shared<std::optional<AuthResult<AuthHandle::Service>>>();
  auto task = runtime::spawn(runtime_, read_into(handle_, waiting));
  runtime_.wait_idle();
  // The reader is already waiting here, so the failure must wake it just as an installed service
  // would.
  runtime::block_on(runtime_, handle_->mark_failed("Failed to create auth service: Storage error: x"));
  runtime::block_on(runtime_, task.wait());
  ASSERT_TRUE(waiting->has_value());
  ASSERT_FALSE((*waiting)->has_value());
  // The recorded text comes back behind the prefix of the service-unavailable kind.
  EXPECT_EQ((*waiting)->error().display(),
            "Auth service unavailable: Failed to create auth service: Storage error: x");
  const auto later = runtime::block_on(runtime_, handle_->read());
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind(), AuthServiceError::Kind::kServiceUnavailable);
  // After a failure a try gives an error, whereas before any publication it gives a null service
  // without one.
  EXPECT_FALSE(handle_->try_read().has_value());
}

TEST_F(AuthHandleTest, HandleOfRegistersOneHandle) {
  commands::ManagedState state;
  const auto first = auth_handle_of(state);
  ASSERT_NE(first, nullptr);
  // The second call finds the handle the first one registered. Two handles would leave readers
  // waiting on one while start-up publishes to the other.
  EXPECT_EQ(auth_handle_of(state), first);
}

TEST_F(AuthHandleTest, ACommandWithoutAHandleAnswersUnexpected) {
  commands::AppHandle app;
  const auto service = runtime::block_on(runtime_, auth::get_auth_service(app));
  ASSERT_FALSE(service.has_value());
  // The whole text is compared, including the type path in it, which differs from the C++
  // namespace of the handle.
  EXPECT_EQ(service.error().error(),
            core::AppError::unexpected("state() called before manage() for "
                                       "pelmor::features::auth::service::handle::AuthHandle"));
}

TEST_F(AuthHandleTest, ACommandOfAFailedStartAnswersAtOnce) {
  commands::AppHandle app;
  // The command finds the fixture's handle through the state, so the failure recorded on it below
  // is the one the command reports.
  app.state().manage(handle_);
  runtime::block_on(runtime_, handle_->mark_failed("Failed to create auth service: Storage error: x"));
  const auto service = runtime::block_on(runtime_, auth::get_auth_service(app));
  ASSERT_FALSE(service.has_value());
  // The handle's error arrives wrapped as an operation error in the auth domain, with its
  // displayed text unchanged.
  EXPECT_EQ(service.error(),
            core::DomainError::auth(core::AppError::operation(
                "Auth service unavailable: Failed to create auth service: Storage error: x")));
}

}  // namespace
}  // namespace pelmor::account
