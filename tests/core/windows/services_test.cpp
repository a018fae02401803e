// Service control over the simulated Service Control Manager: the bounded waits, the tolerated
// codes and the exact error texts.
#include "core/windows/services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Stopping and starting both need the query right as well, because the helpers read the state
// before they act and again while they wait.
constexpr std::uint32_t kStopAccess = kServiceStop | kServiceQueryStatus;
constexpr std::uint32_t kStartAccess = kServiceStart | kServiceQueryStatus;

// Each test gets its own simulated machine and a clock that moves only when a wait sleeps, so a
// timeout of 15 s costs no real time.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    // The wait must read the very clock that its sleep advances; with any other clock the deadline
    // would not come nearer.
    wait_.clock = &clock_;
    // Stands in for a real sleep: it counts the call and moves the clock on by the requested step.
    // The count lets tests tell a wait that polled from one that returned at once.
    wait_.sleep = [this](std::chrono::milliseconds step) {
      ++sleeps_;
      clock_.advance(step);
    };
  }

  // Opens a service with exactly the given rights, so a test can also obtain a handle that lacks
  // one. The manager handle is released on return, while the service handle passes to the caller
  // and stays usable.
  std::unique_ptr<ServiceHandle> open(std::string_view name, std::uint32_t access) {
    auto manager = services().open_manager(kScManagerConnect);
    EXPECT_TRUE(manager);
    auto service = services().open_service(**manager, name, access);
    EXPECT_TRUE(service) << service.error().display();
    return service ? std::move(*service) : nullptr;
  }

  sim::SimServices& services() { return sim_.services(); }

  sim::SimMachine sim_;
  base::ManualClock clock_;
  ServiceWaitClock wait_;
  int sleeps_ = 0;
};

TEST_F(ServicesTest, StopWaitsForTheScriptedTransition) {
  // The service reports stop-pending for three queries after the control, and the wait sleeps once
  // after each, hence three sleeps below.
  services().put({.name = "Spooler", .state = kServiceRunning, .stop_pending_queries = 3});
  // Opened in lower case although it was added as `Spooler`: service names are matched without
  // regard to case.
  auto service = open("spooler", kStopAccess);
  ASSERT_TRUE(control_service(services(), *service, 15s, wait_));
  EXPECT_EQ(services().get("Spooler")->state, kServiceStopped);
  EXPECT_EQ(services().counters("Spooler").stop_controls, 1u);
  EXPECT_EQ(sleeps_, 3);
}

TEST_F(ServicesTest, StoppingAStoppedServiceSendsNoControl) {
  services().put({.name = "Spooler", .state = kServiceStopped});
  auto service = open("Spooler", kStopAccess);
  ASSERT_TRUE(control_service(services(), *service, 15s, wait_));
  // Zero controls shows that the state is queried first and that a service already in the wanted
  // state is left alone.
  EXPECT_EQ(services().counters("Spooler").stop_controls, 0u);
}

TEST_F(ServicesTest, ServiceThatStopsInBetweenCountsAsStopped) {
  services().put({.name = "Spooler", .state = kServiceRunning});
  // The status query still sees a running service, and then the control reports that it is not
  // active. That code means the goal is reached, so the helper returns success without polling, as
  // the zero sleeps show.
  sim_.fail_next("services.control", kErrorServiceNotActive);
  auto service = open("Spooler", kStopAccess);
  EXPECT_TRUE(control_service(services(), *service, 15s, wait_));
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(ServicesTest, StartingARunningServiceDoesNotStartIt) {
  services().put({.name = "BITS", .state = kServiceRunning});
  auto service = open("BITS", kStartAccess);
  ASSERT_TRUE(start_service_and_wait(services(), *service, 15s, wait_));
  // The result alone could not tell a skipped start from a tolerated failure; the request counter
  // can.
  EXPECT_EQ(services().counters("BITS").start_requests, 0u);
}

TEST_F(ServicesTest, RaceEndingInAlreadyRunningSucceeds) {
  services().put({.name = "BITS", .state = kServiceStopped});
  // The service is stopped when queried, but the start call answers that it is already running, as
  // when someone else started it in between. For a caller that wants it running this is success.
  sim_.fail_next("services.start", kErrorServiceAlreadyRunning);
  auto service = open("BITS", kStartAccess);
  EXPECT_TRUE(start_service_and_wait(services(), *service, 15s, wait_));
}

TEST_F(ServicesTest, StartWaitsUntilRunning) {
  // Two queries answer start-pending before the service reports running, so success depends on
  // polling beyond the first answer.
  services().put({.name = "BITS", .state = kServiceStopped, .start_pending_queries = 2});
  auto service = open("BITS", kStartAccess);
  ASSERT_TRUE(start_service_and_wait(services(), *service, 15s, wait_));
  EXPECT_EQ(services().get("BITS")->state, kServiceRunning);
}

TEST_F(ServicesTest, WaitThatNeverEndsTimesOutNamingTheWantedState) {
  // `std::nullopt` as the number of pending queries means the transition never completes.
  services().put({.name = "Hung", .state = kServiceStopped, .start_pending_queries = std::nullopt});
  services().put({.name = "Stuck", .state = kServiceRunning, .stop_pending_queries = std::nullopt});
  auto hung = open("Hung", kStartAccess);
  auto started = start_service_and_wait(services(), *hung, 15s, wait_);
  ASSERT_FALSE(started);
  // A timeout is the helper's own error and carries the general failure code. The wanted state
  // appears in the text as its number, 4 for running and 1 for stopped.
  EXPECT_EQ(started.error().code(), kEFail);
  EXPECT_EQ(started.error().display(),
            "Timed out waiting for service state SERVICE_STATUS_CURRENT_STATE(4) (0x80004005)");
  // One query before the wait, then one at every 500 ms step up to and including 15 s.
  EXPECT_EQ(services().counters("Hung").status_queries, 1u + 31u);

  auto stuck = open("Stuck", kStopAccess);
  auto stopped = control_service(services(), *stuck, 15s, wait_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "Timed out waiting for service state SERVICE_STATUS_CURRENT_STATE(1)");
}

// A timeout of zero still looks once, so a state already reached counts as success and anything
// else fails without a sleep.
TEST_F(ServicesTest, ZeroTimeoutMakesOneQuery) {
  services().put({.name = "Hung", .state = kServiceStartPending, .start_pending_queries = 5});
  auto service = open("Hung", kServiceQueryStatus);
  auto status = poll_service_state(services(), *service, kServiceRunning, 0s, wait_);
  ASSERT_FALSE(status);
  EXPECT_EQ(services().counters("Hung").status_queries, 1u);
  EXPECT_EQ(sleeps_, 0);

  services().put({.name = "Up", .state = kServiceRunning});
  auto up = open("Up", kServiceQueryStatus);
  auto seen = poll_service_state(services(), *up, kServiceRunning, 0s, wait_);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->current_state, kServiceRunning);
}

TEST_F(ServicesTest, ErrorsCarryTheSystemTexts) {
  services().put({.name = "Off", .state = kServiceStopped, .start_type = kServiceDisabled});
  auto manager = services().open_manager(kScManagerConnect);
  ASSERT_TRUE(manager);
  auto missing = open_service(services(), **manager, "NoSuchService", kServiceQueryStatus);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "The specified service does not exist as an installed service. (0x80070424)");

  auto off = open("Off", kStartAccess);
  // A disabled service is not among the tolerated outcomes, so the error of the start call reaches
  // the caller unchanged.
  auto started = start_service_and_wait(services(), *off, 15s, wait_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().win32_code(), kErrorServiceDisabled);

  // A handle without the right is refused as Windows refuses it.
  auto query_only = open("Off", kServiceQueryStatus);
  // The service is disabled as well, yet the answer is access denied: the handle's rights are
  // checked before the start type.
  auto refused = services().start_service(*query_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Access is denied. (0x80070005)");

  // A failed status query ends the wait with its own error.
  sim_.add_fault({.call = "services.query_status", .path = "Off", .code = 5, .times = 1});
  // The injected code 5 hits the query that precedes the control. The handle is a temporary that
  // lives until the end of this statement, long enough for the whole call.
  auto queried = control_service(services(), *open("Off", kStopAccess), 15s, wait_);
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().win32_code(), kErrorAccessDenied);
}

TEST_F(ServicesTest, PendingServiceRefusesTheStopControl) {
  services().put({.name = "Busy", .state = kServiceStartPending, .start_pending_queries = 9});
  // A service that is still starting accepts no stop control. The helper passes that refusal on at
  // once instead of waiting for the start to finish.
  auto stopped = control_service(services(), *open("Busy", kStopAccess), 15s, wait_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().win32_code(), kErrorServiceCannotAcceptCtrl);
}

TEST_F(ServicesTest, ListIsByNameWithStates) {
  // Added in the reverse of the expected order, so the list below proves sorting by name and not
  // by insertion.
  services().put({.name = "wuauserv", .display_name = "Windows Update", .state = kServiceStopped});
  services().put({.name = "BITS",
                  .display_name = "Background Intelligent Transfer Service",
                  .state = kServiceRunning});
  auto manager = services().open_manager(kScManagerEnumerateService);
  ASSERT_TRUE(manager);
  auto list = services().enum_services(**manager);
  ASSERT_TRUE(list);
  EXPECT_THAT(*list,
              ElementsAre(EnumeratedService{"BITS", "Background Intelligent Transfer Service",
                                            kServiceRunning},
                          EnumeratedService{"wuauserv", "Windows Update", kServiceStopped}));

  // Listing needs its own right on the manager; permission to connect is not enough.
  auto connect_only = services().open_manager(kScManagerConnect);
  EXPECT_FALSE(services().enum_services(**connect_only));
}

TEST_F(ServicesTest, ConfigurationSplitsTheCommandLine) {
  services().put({.name = "Audio",
                  .binary_path = R"("C:\Program Files\Audio\svc.exe" -k "two words" "")",
                  .start_type = kServiceAutoStart,
                  .description = "Plays sound",
                  .delayed_auto_start = true});
  auto config =
      query_service_config(services(), sim_.environment(), *open("Audio", kServiceQueryConfig));
  EXPECT_EQ(config, (ServiceConfigInfo{.executable = R"(C:\Program Files\Audio\svc.exe)",
                                       .arguments = R"(-k "two words" "")",
                                       .description = "Plays sound",
                                       .start_type = kServiceAutoStart,
                                       .delayed_auto_start = true}));

  // Out of reach: the defaults, never an error.
  EXPECT_EQ(
      query_service_config(services(), sim_.environment(), *open("Audio", kServiceQueryStatus)),
      ServiceConfigInfo{});
}

TEST_F(ServicesTest, ConfigurationChangesAreKeptAndNeedTheRight) {
  services().put({.name = "Agent", .start_type = kServiceDemandStart});
  auto config = open("agent", kServiceChangeConfig | kServiceQueryConfig);
  ASSERT_TRUE(services().change_start_type(*config, kServiceAutoStart));
  ASSERT_TRUE(services().change_delayed_auto_start(*config, true));
  EXPECT_EQ(services().get("Agent")->start_type, kServiceAutoStart);
  EXPECT_EQ(services().query_delayed_auto_start(*config).value(), true);
  // The flag is visible both through its own query and as part of the raw configuration, and the
  // two must agree.
  EXPECT_TRUE(services().query_raw_config(*config).delayed_auto_start);
  ASSERT_TRUE(services().change_delayed_auto_start(*config, false));
  EXPECT_FALSE(services().get("Agent")->delayed_auto_start);
  // The three are the start type, the delayed flag on, and the flag off again. The count is taken
  // before the refused changes that follow.
  EXPECT_EQ(services().counters("Agent").config_changes, 3u);

  auto read_only = open("Agent", kServiceQueryConfig | kServiceQueryStatus);
  // Code 5 is access denied. Being able to read the configuration does not allow changing it, and
  // the last line of the test confirms that the start type survived.
  EXPECT_EQ(services().change_start_type(*read_only, kServiceDisabled).error().win32_code(), 5u);
  EXPECT_EQ(services().change_delayed_auto_start(*read_only, true).error().win32_code(), 5u);
  auto status_only = open("Agent", kServiceQueryStatus);
  EXPECT_EQ(services().query_delayed_auto_start(*status_only).error().win32_code(), 5u);
  EXPECT_EQ(services().get("Agent")->start_type, kServiceAutoStart);
}

TEST_F(ServicesTest, EveryServiceCallFailsWithAnInjectedCode) {
  services().put({.name = "Agent", .state = kServiceRunning});
  // The handle holds every right these calls need, so a failure can only come from the injected
  // code.
  const std::uint32_t all = kServiceChangeConfig | kServiceQueryConfig | kServiceQueryStatus |
                            kServiceStart | kServiceStop;
  auto manager = services().open_manager(kScManagerAllAccess);
  ASSERT_TRUE(manager);
  auto service = services().open_service(**manager, "Agent", all);
  ASSERT_TRUE(service);
  // The list includes 1056, already running, and 1062, not active, which the waiting helpers
  // accept as success. The plain calls must still report them: the tolerance belongs to the
  // helpers alone.
  for (std::uint32_t code : {5u, 1056u, 1058u, 1060u, 1061u, 1062u}) {
    sim_.fail_next("services.change_config", code);
    EXPECT_EQ(services().change_start_type(**service, kServiceDisabled).error().win32_code(), code);
    sim_.fail_next("services.change_config2", code);
    EXPECT_EQ(services().change_delayed_auto_start(**service, true).error().win32_code(), code);
    sim_.fail_next("services.query_config2", code);
    EXPECT_EQ(services().query_delayed_auto_start(**service).error().win32_code(), code);
    sim_.fail_next("services.start", code);
    EXPECT_EQ(services().start_service(**service).error().win32_code(), code);
    sim_.fail_next("services.open_manager", code);
    EXPECT_EQ(services().open_manager(kScManagerAllAccess).error().win32_code(), code);
  }
  // After all rounds the service still has its default start type and no delayed flag, so a call
  // that fails by injection has no effect.
  EXPECT_EQ(services().get("Agent")->start_type, kServiceDemandStart);
  EXPECT_FALSE(services().get("Agent")->delayed_auto_start);
}

}  // namespace
}  // namespace pelmor::windows
