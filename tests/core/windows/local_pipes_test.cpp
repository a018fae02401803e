// Local named pipes and the program's own process id: the shared behaviour of both machines,
// and the simulated peer's script, recording, drops and image section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/windows/local_pipes.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

TEST_P(MachineTest, APipeNobodyServesIsNotFound) {
  auto opened = machine().local_pipes().open("pelmor-test-pipe-nobody-serves-7f3a");
  // A missing pipe is reported at once as an error from open, so a caller can tell it from a pipe
  // that is served but busy.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().win32_code(), kErrorFileNotFound) << opened.error().display();
}

TEST_P(MachineTest, TheProgramsOwnProcessIsInTheSnapshot) {
  const std::uint32_t self = machine().processes().current_process_id();
  EXPECT_NE(self, 0u);
  // Asked twice because callers may keep the id: it has to stay the same for the life of the
  // machine.
  EXPECT_EQ(machine().processes().current_process_id(), self);
  auto snapshot = machine().processes().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  bool found = false;
  for (const ProcessEntry& entry : *snapshot) found = found || entry.process_id == self;
  EXPECT_TRUE(found) << self;
}

// Builds one frame: the opcode and the byte length of the text, each as four bytes with the lowest
// first, then the text. framed(1, "{}") is 01 00 00 00, 02 00 00 00 and the two braces, ten bytes
// in all.
std::string framed(std::uint32_t opcode, std::string_view text) {
  std::string out;
  for (std::uint32_t value : {opcode, static_cast<std::uint32_t>(text.size())}) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
  }
  return out + std::string(text);
}

TEST(SimLocalPipes, AnswersEachWriteInOrderThenRepeatsAndRecords) {
  sim::SimMachine sim;
  sim::SimLocalPipes::Peer peer;
  peer.answers = {"one", "two"};
  peer.then = "again";
  sim.local_pipes().serve("p", peer);
  auto pipe = sim.machine().local_pipes().open("p");
  ASSERT_TRUE(pipe);
  // Before the first write there is nothing to answer. The read then succeeds with empty text,
  // which is different from the error a dropped pipe gives.
  auto nothing = (*pipe)->read(100, std::chrono::milliseconds(10));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, "");
  // Each write releases one answer. The two scripted ones are used up by the first two writes, and
  // from the third on `then` is repeated.
  for (const char* expected : {"one", "two", "again", "again"}) {
    ASSERT_TRUE((*pipe)->write("w", std::chrono::milliseconds(10)));
    EXPECT_EQ((*pipe)->read(100, std::chrono::milliseconds(10)).value(), expected);
  }
  // One instance: a second client is refused as busy while the first is open.
  auto second = sim.machine().local_pipes().open("p");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().win32_code(), kErrorPipeBusy);
  // This write queues a fifth answer, "again", just before the drop. It can still be read in
  // pieces, "aga" and then "in", and only after that does the pipe report itself broken.
  ASSERT_TRUE((*pipe)->write("tail", std::chrono::milliseconds(10)));
  sim.local_pipes().drop("p");
  EXPECT_EQ((*pipe)->read(3, std::chrono::milliseconds(10)).value(), "aga") << "what came stays";
  EXPECT_EQ((*pipe)->read(100, std::chrono::milliseconds(10)).value(), "in");
  auto gone = (*pipe)->read(100, std::chrono::milliseconds(10));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().win32_code(), kErrorBrokenPipe);
  EXPECT_EQ((*pipe)->write("x", std::chrono::milliseconds(10)).error().win32_code(),
            kErrorBrokenPipe);
  // There is one inner list per connection. The refused second client left none, and the "x"
  // written after the drop is not recorded.
  EXPECT_EQ(sim.local_pipes().writes("p"),
            (std::vector<std::vector<std::string>>{{"w", "w", "w", "w", "tail"}}));
  // Closing the client frees the single instance, so the next open works and counts as connection
  // two. The busy refusal was not counted.
  pipe->reset();
  EXPECT_TRUE(sim.machine().local_pipes().open("p"));
  EXPECT_EQ(sim.local_pipes().connections("p"), 2u);
}

TEST(SimLocalPipes, DropsAfterTheScriptedNumberOfWritesAndFaults) {
  sim::SimMachine sim;
  sim::SimLocalPipes::Peer peer;
  peer.then = "ok";
  // The drop comes after the first write has been answered: its "ok" is still read, and the second
  // read fails.
  peer.drop_after_writes = 1;
  sim.local_pipes().serve("p", peer);
  auto pipe = sim.machine().local_pipes().open("p");
  ASSERT_TRUE(pipe);
  ASSERT_TRUE((*pipe)->write("a", std::chrono::milliseconds(10)));
  EXPECT_EQ((*pipe)->read(10, std::chrono::milliseconds(10)).value(), "ok");
  EXPECT_FALSE((*pipe)->read(10, std::chrono::milliseconds(10)));
  sim.fail_next("local_pipes.open", 5);
  auto refused = sim.machine().local_pipes().open("p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), 5u);
}

TEST(SimLocalPipes, TheImageSectionAndTheSelfProcessRoundTrip) {
  const std::string text = framed(1, R"({"evt":"READY"})");
  // Each answer is a list of parts that are joined. A part with an opcode and text becomes a frame
  // as framed() builds it, while a base64 part is taken as raw bytes without a header.
  auto sim = sim::SimMachine::from_image(
      R"({"processes": [{"exe": "pelmor.exe", "session": 1, "pid": 6200, "protected": false, "self": true}],
          "local_pipes": {"discord-ipc-0": {"answers": [[{"opcode": 1, "text": "{\"evt\":\"READY\"}"}], [{"base64": "AAE="}]],
                                            "then": [{"opcode": 1, "text": "{}"}], "busy": false, "drop_after_writes": 4}}})");
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_EQ(sim->machine().processes().current_process_id(), 6200u);
  const auto peers = sim->local_pipes().peers();
  ASSERT_EQ(peers.size(), 1u);
  const auto& peer = peers.at("discord-ipc-0");
  // The length 2 is given because the first byte is zero, and the string would otherwise end
  // there.
  EXPECT_EQ(peer.answers, (std::vector<std::string>{text, std::string("\x00\x01", 2)}));
  EXPECT_EQ(peer.then, framed(1, "{}"));
  EXPECT_EQ(peer.drop_after_writes, 4u);
  auto again = sim::SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->local_pipes().peers(), peers);
  EXPECT_EQ(again->machine().processes().current_process_id(), 6200u);
  // A part with an opcode but no text is refused, and so is a peer with an unknown key.
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"local_pipes": {"p": {"answers": [[{"opcode": 1}]]}}})"));
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"local_pipes": {"p": {"ring": true}}})"));
  // Without a process marked as the program, the id is the simulation's own.
  EXPECT_EQ(sim::SimMachine().machine().processes().current_process_id(),
            sim::SimProcesses::kDefaultSelfId);
}

}  // namespace
}  // namespace pelmor::windows::testing
