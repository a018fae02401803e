#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/local_pipes.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// Local named pipes served by scripted peers. A peer answers each write the program makes with
// its next scripted answer (in order), and every write after the script with `then`, when it has
// one; an answer is the bytes the peer writes back, which the program reads after the write.
// Every write is recorded per connection. A peer can refuse connections as busy (231), and a
// test can drop the open connection, after which the program's reads and writes answer 109.
//
// Fault calls: local_pipes.open, local_pipes.read, local_pipes.write (subject: the pipe name).
class SimLocalPipes final : public LocalPipes {
 public:
  static constexpr std::string_view kFaultCalls[] = {"local_pipes.open", "local_pipes.read",
                                                     "local_pipes.write"};

  struct Peer {
    std::vector<std::string> answers;
    std::optional<std::string> then;
    bool busy = false;
    // Drops each connection after it has taken this many writes (the answer to the last one
    // still arrives); none: never.
    std::optional<std::uint32_t> drop_after_writes;
    friend bool operator==(const Peer&, const Peer&) = default;
  };

  explicit SimLocalPipes(std::shared_ptr<Faults> faults);
  ~SimLocalPipes() override;

  base::Result<std::unique_ptr<LocalPipe>, WindowsError> open(std::string_view name) override;

  // Serves `name` with `peer`, replacing any peer of that name (its open connection is dropped).
  void serve(std::string name, Peer peer);
  void remove(std::string_view name);
  std::map<std::string, Peer> peers() const;
  // Ends the open connection of `name`, as a peer that exits does.
  void drop(std::string_view name);
  // The writes of every connection to `name`, one list per connection in order of opening.
  std::vector<std::vector<std::string>> writes(std::string_view name) const;
  std::size_t connections(std::string_view name) const;

  struct State;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<State> state_;
};

}  // namespace pelmor::windows::sim
