#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/windows/sim/faults.hpp"
#include "core/windows/single_instance.hpp"

namespace pelmor::windows::sim {

// The simulated mutex and pipe. Mutex names are compared as written; hold_elsewhere makes one
// behave as taken by another process. A client of the pipe is scripted with add_client (what it
// writes, and whether it closes its end) or arrives through send_once while listen waits; clients
// are served in arrival order. send_once without a listener fails with 2 (no pipe) after no wait.
//
// Fault calls: single_instance.create_mutex (subject: the name), single_instance.create_pipe,
// single_instance.connect, single_instance.send, single_instance.read (subject: the pipe name).
class SimSingleInstance final : public SingleInstance {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "single_instance.connect", "single_instance.create_mutex", "single_instance.create_pipe",
      "single_instance.read", "single_instance.send"};

  explicit SimSingleInstance(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  MutexAcquisition acquire_mutex(std::string_view name) override;
  std::uint32_t session_id() override;
  std::string current_directory() override;
  base::Result<void, WindowsError> send_once(std::string_view pipe, std::string_view bytes,
                                             std::chrono::milliseconds wait) override;
  base::Result<std::unique_ptr<ActivationConnection>, ListenError> listen(
      std::string_view pipe) override;

  struct Client {
    std::string bytes;
    bool closes = true;  // false: it never closes its end, so the read times out
  };
  void hold_elsewhere(std::string name);
  void add_client(Client client);
  void set_session_id(std::uint32_t id);
  void set_current_directory(std::optional<std::string> directory);
  // The mutexes this process holds; what send_once wrote, per attempt that reached a listener.
  std::vector<std::string> held() const;
  std::vector<std::string> sent() const;
  // How many listens have begun (each pass of a server loop makes one).
  std::size_t listens() const;
  // Blocks until `count` listens have begun.
  void wait_for_listens(std::size_t count) const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::string, std::less<>> elsewhere_;
  std::vector<std::string> held_;
  std::deque<Client> clients_;
  std::vector<std::string> sent_;
  std::optional<std::string> listening_;
  std::size_t listens_ = 0;
  std::uint32_t session_id_ = 1;
  std::optional<std::string> current_directory_ = std::string("C:\\Users\\Player");
};

}  // namespace pelmor::windows::sim
