// The invalidate_*_cache commands: each clears exactly its area's entries and the bundle's
// snapshot, also when called twice in a row.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/gpu_information.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/storage_drives.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/system/cpu/types.hpp"
#include "features/system/inventory/system_commands.hpp"
#include "features/system/memory/types.hpp"
#include "system_app_test.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

namespace fs = std::filesystem;

// Fills the system cache with default values through a probe that reports whether its fetch ran,
// then uses that report to see what each command cleared. A fetch that runs means the entry was
// gone, and one that does not means it was kept. Since a probe that misses also stores the value
// again, checking one command leaves the cache full for the next. The expected effects are in a
// table that both the clearing test and the test without set-up walk through.
class CacheInvalidation : public testing::SystemAppTest {
 protected:
  // Reads an entry through the cache with the type its getter uses; true when the fetch ran.
  template <class T>
  bool read(std::string_view key) {
    auto manager = context_->cache_manager();
    EXPECT_TRUE(manager);
    // The spec comes from the same catalogue the commands use, so the probe reaches the real entry
    // and not a lookalike.
    core::CacheSpec spec = core::caches::system_cache(key)->spec(context_->cache_lifetimes());
    bool ran = false;
    auto value = runtime::block_on(
        runtime_, core::get_or_fetch_cached<T>(**manager, std::move(spec), [&ran] {
          // The flag is passed as a parameter, which the coroutine copies into its own frame, so
          // it does not depend on a lambda that may be gone. The flag itself outlives the fetch
          // because block_on waits for it.
          return [](bool* ran) -> asio::awaitable<base::Result<T, core::AppError>> {
            *ran = true;
            // A default value counts as a success and is cached, so the next read of this key is a
            // hit.
            co_return T{};
          }(&ran);
        }));
    EXPECT_TRUE(value);
    return ran;
  }

  // Every entry of the system cache that a command may clear or must keep, with its read.
  std::map<std::string, std::function<bool()>> entries() {
    std::map<std::string, std::function<bool()>> all;
    for (const char* key :
         {"hostname", "architecture_info", "bios_info", "motherboard_info", "processor_info",
          "memory_info", "network_info", "network_adapter_info", "active_network_adapter_info",
          "storage_info"}) {
      // The key is a pointer to a string literal, so copying it into the lambda keeps it valid
      // after the loop ends.
      all[key] = [this, key] { return read<std::string>(key); };
    }
    all["os_info"] = [this] { return read<core::OsInfo>("os_info"); };
    all["detailed_cpu_info"] = [this] { return read<CpuInformation>("detailed_cpu_info"); };
    all["detailed_memory_info"] = [this] { return read<MemoryInformation>("detailed_memory_info"); };
    all["graphics_info"] = [this] { return read<std::string>("graphics_info"); };
    all["detailed_gpu_info"] = [this] { return read<core::GpuInformation>("detailed_gpu_info"); };
    all["detailed_gpu_info_all"] = [this] {
      return read<std::vector<core::GpuInformation>>("detailed_gpu_info_all");
    };
    all["detailed_storage_info"] = [this] {
      return read<core::StorageInformation>("detailed_storage_info");
    };
    return all;
  }

  fs::path bundle_snapshot() const {
    return data_ / "pelmor/state/system/system_information_bundle.json";
  }
};

// The entry active_network_adapter_info is probed but appears in no row, so it has to survive all
// of these commands, the network one included.
const std::map<std::string, std::set<std::string>> kRows = {
    {"invalidate_hostname_cache", {"hostname"}},
    {"invalidate_os_cache", {"os_info"}},
    {"invalidate_architecture_cache", {"architecture_info"}},
    {"invalidate_bios_cache", {"bios_info"}},
    {"invalidate_motherboard_cache", {"motherboard_info"}},
    {"invalidate_cpu_cache", {"processor_info", "detailed_cpu_info"}},
    {"invalidate_memory_cache", {"memory_info", "detailed_memory_info"}},
    {"invalidate_gpu_cache", {"graphics_info", "detailed_gpu_info", "detailed_gpu_info_all"}},
    {"invalidate_network_cache", {"network_info", "network_adapter_info"}},
    {"invalidate_storage_cache", {"storage_info", "detailed_storage_info"}},
};

TEST_F(CacheInvalidation, EachCommandClearsExactlyItsEntriesAndTheBundleSnapshot) {
  set_up_data_folder();
  auto all = entries();
  // Fills the whole cache first; without this, entries that were never stored would look like
  // cleared ones.
  for (auto& [key, read_entry] : all) read_entry();
  for (const auto& [command, cleared] : kRows) {
    SCOPED_TRACE(command);
    fs::create_directories(bundle_snapshot().parent_path());
    // A stand-alone file is enough here, as the test checks only that it gets deleted. It is
    // written anew for each command because the one before removed it.
    std::ofstream(bundle_snapshot()) << R"({"value":{},"savedAt":1,"schemaVersion":1})";
    // The second round finds the entries and the file already gone and must still answer null.
    for (int time = 0; time < 2; ++time) {
      const commands::InvokeReply reply = call(command);
      EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
      EXPECT_EQ(reply.body, "null");
      EXPECT_FALSE(fs::exists(bundle_snapshot()));
    }
    for (auto& [key, read_entry] : all) {
      // Compares both ways, so clearing too much fails as well as clearing too little. The read
      // also restores the entry for the next row.
      EXPECT_EQ(read_entry(), cleared.contains(key)) << key;
    }
  }
}

TEST_F(CacheInvalidation, AClearedEntryIsReadFromTheMachineAgain) {
  set_up_data_folder();
  windows::sim::SimSystemInfo::State state;
  state.computer_name = "FIRST";
  sim_.system_info().set(state);
  EXPECT_EQ(call("get_hostname").body, R"("FIRST")");
  state.computer_name = "SECOND";
  sim_.system_info().set(state);
  // The machine already has the new name, so the old one shows that the cache answered.
  EXPECT_EQ(call("get_hostname").body, R"("FIRST")");
  EXPECT_EQ(call("invalidate_hostname_cache").body, "null");
  EXPECT_EQ(call("get_hostname").body, R"("SECOND")");
}

TEST_F(CacheInvalidation, BeforeSetupTheCacheIsMissing) {
  // No data folder is set up, so there is no cache manager, and each command must report that and
  // not answer null as if it had cleared something.
  for (const auto& [command, cleared] : kRows) {
    const commands::InvokeReply reply = call(command);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << command;
    EXPECT_EQ(reply.body,
              R"j({"domain":"System","error":{"type":"Unexpected","message":{"message":"Cache manager not initialized"}}})j")
        << command;
  }
}

}  // namespace
}  // namespace pelmor::system
