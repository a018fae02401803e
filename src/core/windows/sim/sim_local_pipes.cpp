/*
 * Plays the peer's side of named pipes in memory. Opening a served name creates a connection
 * record that the pipe object and the name's table entry both hold; a write puts the peer's
 * scripted answer straight into that record's inbox, and a later read takes it out. Replacing,
 * removing or dropping a peer marks the record closed, which is how a pipe still in the program's
 * hands learns of it. One mutex in the shared state guards the table and the connection records.
 */
#include "core/windows/sim/sim_local_pipes.hpp"

#include <algorithm>
#include <utility>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

namespace {

struct SimPipeConnection {
  bool closed = false;
  // Answer bytes not read yet, joined without message boundaries.
  std::string inbox;
  std::uint32_t writes = 0;
  // Index into the peer's answers. It belongs to the connection, so a client that reconnects gets
  // the script from its start.
  std::size_t next_answer = 0;
};

}  // namespace

// Held by shared_ptr from the facility and from its pipes, so a pipe that outlives the facility
// still has a valid mutex and table.
struct SimLocalPipes::State {
  struct Served {
    Peer peer;
    // One list per connection ever opened; serve() keeps the lists and remove() discards them.
    std::vector<std::vector<std::string>> writes;
    // Null while no client is connected, which is what lets the next open() succeed.
    std::shared_ptr<SimPipeConnection> open;
  };
  mutable std::mutex mutex;
  std::map<std::string, Served, std::less<>> served;
};

namespace {

class SimPipe final : public LocalPipe {
 public:
  SimPipe(std::shared_ptr<SimLocalPipes::State> state, std::shared_ptr<Faults> faults,
          std::string name, std::shared_ptr<SimPipeConnection> connection)
      : state_(std::move(state)),
        faults_(std::move(faults)),
        name_(std::move(name)),
        connection_(std::move(connection)) {}

  ~SimPipe() override {
    std::lock_guard lock(state_->mutex);
    connection_->closed = true;
    auto it = state_->served.find(name_);
    // The name may have been served anew and opened by another client since. Comparing the records
    // keeps an old pipe's end from freeing the newer connection's place.
    if (it != state_->served.end() && it->second.open == connection_) it->second.open.reset();
  }

  base::Result<void, WindowsError> write(std::string_view bytes,
                                         std::chrono::milliseconds) override {
    // A fault returns before anything is recorded, so the failed write neither uses up an answer
    // nor counts towards drop_after_writes.
    if (auto fault = faults_->take("local_pipes.write", name_)) return base::Unexpected(*fault);
    std::lock_guard lock(state_->mutex);
    if (connection_->closed) return base::Unexpected(sim_error(kErrorBrokenPipe));
    auto it = state_->served.find(name_);
    // The entry must still point at this very connection, or the bytes would be recorded under
    // another client's list.
    if (it == state_->served.end() || it->second.open != connection_) {
      connection_->closed = true;
      return base::Unexpected(sim_error(kErrorBrokenPipe));
    }
    State::Served& served = it->second;
    // The last list is this connection's own: open() adds one per connection and admits one client
    // at a time.
    if (!served.writes.empty()) served.writes.back().emplace_back(bytes);
    const SimLocalPipes::Peer& peer = served.peer;
    // With answers "a", "b" and `then` "c", four writes append "a", "b", "c", "c". Without `then`,
    // the third and fourth append nothing and still succeed.
    if (connection_->next_answer < peer.answers.size()) {
      connection_->inbox += peer.answers[connection_->next_answer++];
    } else if (peer.then) {
      connection_->inbox += *peer.then;
    }
    ++connection_->writes;
    // Checked after the answer is queued. With a limit of 2 the second write succeeds and its
    // answer stays readable; the third write gets the broken pipe error.
    if (peer.drop_after_writes && connection_->writes >= *peer.drop_after_writes) {
      connection_->closed = true;
      served.open.reset();
    }
    return {};
  }

  base::Result<std::string, WindowsError> read(std::size_t max_bytes,
                                               std::chrono::milliseconds) override {
    if (auto fault = faults_->take("local_pipes.read", name_)) return base::Unexpected(*fault);
    std::lock_guard lock(state_->mutex);
    // The inbox is looked at before the closed flag, so bytes that arrived before a drop are still
    // delivered, and the broken pipe shows once they are used up.
    if (connection_->inbox.empty()) {
      if (connection_->closed) return base::Unexpected(sim_error(kErrorBrokenPipe));
      return std::string();  // the peer writes only in answer: nothing comes by waiting
    }
    // With "hello" waiting and max_bytes 2, this read gives "he" and leaves "llo" for the next.
    const std::size_t taken = std::min(max_bytes, connection_->inbox.size());
    std::string out = connection_->inbox.substr(0, taken);
    connection_->inbox.erase(0, taken);
    return out;
  }

 private:
  using State = SimLocalPipes::State;
  std::shared_ptr<State> state_;
  std::shared_ptr<Faults> faults_;
  std::string name_;
  std::shared_ptr<SimPipeConnection> connection_;
};

}  // namespace

SimLocalPipes::SimLocalPipes(std::shared_ptr<Faults> faults)
    : faults_(std::move(faults)), state_(std::make_shared<State>()) {}

SimLocalPipes::~SimLocalPipes() = default;

base::Result<std::unique_ptr<LocalPipe>, WindowsError> SimLocalPipes::open(std::string_view name) {
  if (auto fault = faults_->take("local_pipes.open", name)) return base::Unexpected(*fault);
  std::lock_guard lock(state_->mutex);
  auto it = state_->served.find(name);
  if (it == state_->served.end()) return base::Unexpected(sim_error(kErrorFileNotFound));
  State::Served& served = it->second;
  // One instance per pipe: a second client waits for the first to leave, as a busy pipe.
  if (served.peer.busy || served.open) return base::Unexpected(sim_error(kErrorPipeBusy));
  served.open = std::make_shared<SimPipeConnection>();
  // Starts this connection's list even if it never writes, because connections() counts these
  // lists.
  served.writes.emplace_back();
  return std::unique_ptr<LocalPipe>(
      std::make_unique<SimPipe>(state_, faults_, std::string(name), served.open));
}

void SimLocalPipes::serve(std::string name, Peer peer) {
  std::lock_guard lock(state_->mutex);
  State::Served& served = state_->served[std::move(name)];
  // The old pipe object keeps its own reference to the record, so the flag must be set before this
  // one is released.
  if (served.open) served.open->closed = true;
  served.open.reset();
  served.peer = std::move(peer);
}

void SimLocalPipes::remove(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->served.find(name);
  if (it == state_->served.end()) return;
  if (it->second.open) it->second.open->closed = true;
  state_->served.erase(it);
}

std::map<std::string, SimLocalPipes::Peer> SimLocalPipes::peers() const {
  std::lock_guard lock(state_->mutex);
  std::map<std::string, Peer> out;
  for (const auto& [name, served] : state_->served) out.emplace(name, served.peer);
  return out;
}

void SimLocalPipes::drop(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->served.find(name);
  if (it == state_->served.end() || !it->second.open) return;
  // The served entry itself stays, so the program can connect again at once.
  it->second.open->closed = true;
  it->second.open.reset();
}

std::vector<std::vector<std::string>> SimLocalPipes::writes(std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->served.find(name);
  if (it == state_->served.end()) return {};
  return it->second.writes;
}

std::size_t SimLocalPipes::connections(std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->served.find(name);
  return it == state_->served.end() ? 0 : it->second.writes.size();
}

}  // namespace pelmor::windows::sim
