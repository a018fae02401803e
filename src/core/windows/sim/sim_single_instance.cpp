/*
 * Plays both ends of a single-instance handshake inside one process. send_once and add_client
 * queue clients, and listen takes the oldest and wraps it in a connection whose read outcome is
 * already decided. One mutex guards all the state except the fault rules, and one condition
 * variable serves both listen and wait_for_listens.
 */
#include "core/windows/sim/sim_single_instance.hpp"

#include <algorithm>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPipeBusy = 231;

class SimConnection final : public ActivationConnection {
 public:
  SimConnection(SimSingleInstance::Client client, std::optional<WindowsError> read_fault)
      : client_(std::move(client)), read_fault_(std::move(read_fault)) {}

  ActivationRead read_all(std::size_t limit, std::chrono::milliseconds) override {
    // The order of these checks decides the outcome. With a limit of 8, a client that wrote 10
    // bytes and never closes gives kTooLarge, not kTimedOut.
    if (read_fault_) return {ActivationRead::Kind::kFailed, {}, read_fault_->win32_code()};
    if (client_.bytes.size() > limit) return {ActivationRead::Kind::kTooLarge, {}, 0};
    // A client that never closes: the read times out, whatever it wrote.
    if (!client_.closes) return {ActivationRead::Kind::kTimedOut, {}, 0};
    if (client_.bytes.empty()) return {ActivationRead::Kind::kNothing, {}, 0};
    // The bytes are moved out, so a later read on the same connection cannot count on finding
    // them.
    return {ActivationRead::Kind::kData, std::move(client_.bytes), 0};
  }

 private:
  SimSingleInstance::Client client_;
  std::optional<WindowsError> read_fault_;
};

}  // namespace

MutexAcquisition SimSingleInstance::acquire_mutex(std::string_view name) {
  if (faults_->take("single_instance.create_mutex", name)) return MutexAcquisition::kUnavailable;
  std::lock_guard lock(mutex_);
  // A name this object already holds counts as taken too, so acquiring it twice gives kFirst and
  // then kAlreadyRunning.
  if (elsewhere_.contains(name) || std::ranges::find(held_, name) != held_.end()) {
    return MutexAcquisition::kAlreadyRunning;
  }
  held_.emplace_back(name);
  return MutexAcquisition::kFirst;
}

std::uint32_t SimSingleInstance::session_id() {
  std::lock_guard lock(mutex_);
  return session_id_;
}

std::string SimSingleInstance::current_directory() {
  std::lock_guard lock(mutex_);
  return current_directory_.value_or("");
}

base::Result<void, WindowsError> SimSingleInstance::send_once(std::string_view pipe,
                                                              std::string_view bytes,
                                                              std::chrono::milliseconds) {
  if (auto fault = faults_->take("single_instance.send", pipe)) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  // An empty listening_ differs from every pipe name, so this covers both refusals: no listener
  // gives 2, a listener on another name gives 231.
  if (listening_ != pipe) {
    return base::Unexpected(sim_error(listening_ ? kErrorPipeBusy : kErrorFileNotFound));
  }
  sent_.emplace_back(bytes);
  clients_.push_back(Client{std::string(bytes), true});
  // Cleared here rather than left to the woken listener, so a second send that gets the lock first
  // is refused instead of queued.
  listening_.reset();
  changed_.notify_all();
  return {};
}

base::Result<std::unique_ptr<ActivationConnection>, ListenError> SimSingleInstance::listen(
    std::string_view pipe) {
  // This failure returns before listens_ is raised, so wait_for_listens does not count it.
  if (auto fault = faults_->take("single_instance.create_pipe", pipe)) {
    return base::Unexpected(ListenError{true, *fault});
  }
  std::unique_lock lock(mutex_);
  ++listens_;
  listening_ = std::string(pipe);
  changed_.notify_all();
  // Waits without a time limit. A client queued beforehand by add_client satisfies the condition
  // at once.
  changed_.wait(lock, [&] { return !clients_.empty(); });
  Client client = std::move(clients_.front());
  clients_.pop_front();
  listening_.reset();
  lock.unlock();
  // The client has already left the queue, so a connect fault uses it up.
  if (auto fault = faults_->take("single_instance.connect", pipe)) {
    return base::Unexpected(ListenError{false, *fault});
  }
  // The read fault is taken now and stored, not when read_all runs.
  return std::unique_ptr<ActivationConnection>(std::make_unique<SimConnection>(
      std::move(client), faults_->take("single_instance.read", pipe)));
}

void SimSingleInstance::hold_elsewhere(std::string name) {
  std::lock_guard lock(mutex_);
  elsewhere_.insert(std::move(name));
}

void SimSingleInstance::add_client(Client client) {
  std::lock_guard lock(mutex_);
  clients_.push_back(std::move(client));
  // Waiters with different conditions share changed_, so waking only one could pick a thread that
  // cannot proceed.
  changed_.notify_all();
}

void SimSingleInstance::set_session_id(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  session_id_ = id;
}

void SimSingleInstance::set_current_directory(std::optional<std::string> directory) {
  std::lock_guard lock(mutex_);
  current_directory_ = std::move(directory);
}

std::vector<std::string> SimSingleInstance::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::vector<std::string> SimSingleInstance::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t SimSingleInstance::listens() const {
  std::lock_guard lock(mutex_);
  return listens_;
}

void SimSingleInstance::wait_for_listens(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return listens_ >= count; });
}

}  // namespace pelmor::windows::sim
