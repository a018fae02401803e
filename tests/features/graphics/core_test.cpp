// The graphics rules over tables of adapters: the summary of their names, the DirectX label, one
// record per adapter, the choice of the NVIDIA record and the merge of the NVIDIA details.
#include "features/graphics/core.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace pelmor::graphics {
namespace {

GraphicsAdapterRecord adapter(std::string name, std::string maker = "NVIDIA",
                              std::uint64_t luid = 1) {
  GraphicsAdapterRecord record;
  record.name = std::move(name);
  record.manufacturer = std::move(maker);
  record.adapter_luid = luid;
  return record;
}

core::DisplayInformation display(std::string name, bool primary) {
  core::DisplayInformation d;
  d.name = std::move(name);
  d.is_primary = primary;
  return d;
}

// Names are trimmed before they are compared, and the no-break space counts as blank, so a name
// made of blanks adds nothing. Letter case is ignored for the comparison only; the summary shows
// the trimmed form that came first. With no name left the result is absent and not an empty
// string.
TEST(GraphicsSummary, KeepsEachNameOnceInItsFirstForm) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {{"NVIDIA GeForce RTX 3070", "  nvidia geforce rtx 3070 ", "AMD Radeon RX 6600"},
       "NVIDIA GeForce RTX 3070, AMD Radeon RX 6600"},
      {{" Intel(R) UHD Graphics 770\t"}, "Intel(R) UHD Graphics 770"},
      {{"", " \u00A0 ", "\t"}, std::nullopt},
      {{}, std::nullopt},
      // Full upper case: the sharp s and "SS" are one name.
      {{"Stra\u00DFe GPU", "STRASSE GPU", "b"}, "Stra\u00DFe GPU, b"},
  };
  for (const Case& c : cases) {
    std::vector<GraphicsAdapterRecord> adapters;
    for (const std::string& name : c.names) adapters.push_back(adapter(name));
    EXPECT_EQ(summarize_adapter_names(adapters), c.summary);
  }
}

TEST(GraphicsSummary, UnknownIsKeptOnlyWhenTheEnumerationWorked) {
  runtime::Runtime rt;
  struct Case {
    GraphicsEnumeration enumeration;
    std::string text;
    // Follows from whether the enumeration worked, not from whether a name was found: an empty
    // list gives "Unknown" with keep set, a failed enumeration gives the same text with keep
    // cleared.
    bool keep;
  };
  std::vector<Case> cases;
  cases.push_back({std::vector<GraphicsAdapterRecord>{adapter("RTX 3070 ")}, "RTX 3070", true});
  cases.push_back({std::vector<GraphicsAdapterRecord>{adapter("  ")}, "Unknown", true});
  cases.push_back({std::vector<GraphicsAdapterRecord>{}, "Unknown", true});
  cases.push_back({base::Unexpected(windows::windows_error(windows::kDxgiErrorUnsupported)),
                   "Unknown", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log::testing::CaptureOutput log;
    // A coroutine made from a lambda reaches its captures through the lambda object, so the object
    // must outlive it. It does, because block_on finishes the work before this iteration ends.
    const EnumerationJoin join = [&c]() -> asio::awaitable<GraphicsEnumeration> {
      co_return c.enumeration;
    };
    auto summary = runtime::block_on(rt, fetch_graphics_summary(join));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value, c.text);
    EXPECT_EQ(summary->keep, c.keep);
    // The debug line goes with the text "Unknown", whether the enumeration failed or just produced
    // no usable name; a real name must not log it.
    EXPECT_EQ(log.find(log::Level::debug, "No graphics information available from Win32 APIs")
                  .size(),
              c.text == "Unknown" ? 1u : 0u);
  }
}

// The groups are tried from "DirectX 12 Ultimate" through "DirectX 12" to "DirectX 11", and a name
// that fits several takes the earliest. "RTX and GTX 1080" is therefore Ultimate, and "RX 5500 and
// R9 in one" is 12 although R9 alone gives 11. A name that fits none, such as the empty one, falls
// back to "DirectX 12".
TEST(DirectXLabel, FirstGroupWithAHitDecides) {
  struct Case {
    std::string_view name;
    std::string_view label;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 4090", "DirectX 12 Ultimate"},
      {"nvidia geforce rtx 3060 laptop gpu", "DirectX 12 Ultimate"},
      {"Intel(R) Arc(TM) A770 Graphics", "DirectX 12 Ultimate"},
      {"AMD Radeon RX 6800 XT", "DirectX 12 Ultimate"},
      {"AMD Radeon RX 7900 XTX", "DirectX 12 Ultimate"},
      {"NVIDIA GeForce GTX 1080 Ti", "DirectX 12"},
      {"NVIDIA GeForce GTX 1660 SUPER", "DirectX 12"},
      {"AMD Radeon RX 5700 XT", "DirectX 12"},
      {"Radeon RX Vega 56", "DirectX 12"},
      {"NVIDIA GeForce GTX 970", "DirectX 11"},
      {"NVIDIA GeForce GTX 880M", "DirectX 11"},
      {"AMD Radeon R9 290X", "DirectX 11"},
      {"AMD Radeon R7 260", "DirectX 11"},
      {"Intel(R) UHD Graphics 630", "DirectX 12"},
      {"AMD Radeon RX580", "DirectX 12"},  // no blank: none of the RX patterns
      {"RX 5500 and R9 in one", "DirectX 12"},
      {"RTX and GTX 1080", "DirectX 12 Ultimate"},
      {"", "DirectX 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_directx_support(c.name), c.label) << c.name;
}

TEST(GpuRecordOfAnAdapter, CopiesTheAdapterAndLeavesTheLaterFieldsAbsent) {
  // The blanks around the name are deliberate: the record keeps the name as the adapter gives it,
  // whereas the summary trims it.
  GraphicsAdapterRecord source = adapter(" NVIDIA GeForce RTX 3070 ", "NVIDIA", 50081);
  source.displays = {display("DELL", true), display("ASUS", false)};
  source.driver_date = "2024-08-14";
  source.current_refresh_rate = 165;
  source.max_refresh_rate = 165;
  source.min_refresh_rate = 60;
  source.current_horizontal_resolution = 2560;
  source.current_vertical_resolution = 1440;
  source.dedicated_video_memory_bytes = 8589934592;
  source.gpu_architecture = "RDNA 2";  // the adapter's label stays with the adapter

  const core::GpuInformation record = build_gpu_information(source);
  core::GpuInformation expected;
  expected.name = " NVIDIA GeForce RTX 3070 ";
  expected.manufacturer = "NVIDIA";
  expected.memory_size_bytes = 8589934592;
  expected.directx_version = "DirectX 12 Ultimate";
  expected.displays = source.displays;
  expected.driver_date = "2024-08-14";
  expected.current_refresh_rate = 165;
  expected.max_refresh_rate = 165;
  expected.min_refresh_rate = 60;
  expected.current_horizontal_resolution = 2560;
  expected.current_vertical_resolution = 1440;
  // Compares whole records, so a field filled without being listed above makes the test fail. The
  // driver version and video processor are not set in the source yet and must stay absent here.
  EXPECT_EQ(record, expected);

  source.driver_version = "32.0.15.6094";
  source.video_processor = "GA104";
  const core::GpuInformation with_texts = build_gpu_information(source);
  EXPECT_EQ(with_texts.driver_version, "32.0.15.6094");
  EXPECT_EQ(with_texts.video_processor, "GA104");
}

// The maker's name is matched without regard to case and may be followed by more text, so "NVIDIA
// Corporation" counts. The results are positions in the full list, not a numbering of the NVIDIA
// records alone.
TEST(NvidiaChoice, PositionsCountAnyLetterCase) {
  std::vector<core::GpuInformation> records(4);
  records[0].manufacturer = "AMD";
  records[1].manufacturer = "nvidia";
  records[2].manufacturer = "NVIDIA Corporation";
  records[3].manufacturer = "NviDia";
  EXPECT_EQ(nvidia_gpu_indices(records), (std::vector<std::size_t>{1, 2, 3}));
}

// The string_view members refer to literals, so the cases stay valid after choice_cases returns
// them. The chosen position counts all adapters, those of other makers included.
struct ChoiceCase {
  std::string_view name;
  std::vector<GraphicsAdapterRecord> adapters;
  std::optional<std::size_t> chosen;
  std::string_view log_line;  // empty: no debug line
};

std::vector<ChoiceCase> choice_cases() {
  const std::string_view kMatched = "Selected NVIDIA adapter matching primary display LUID";
  const std::string_view kFallback =
      "Falling back to the first NVIDIA adapter because the primary display LUID could not be "
      "matched";
  auto on = [](GraphicsAdapterRecord a, std::vector<core::DisplayInformation> displays) {
    a.displays = std::move(displays);
    return a;
  };
  std::vector<ChoiceCase> cases;
  cases.push_back({"no NVIDIA", {adapter("Arc", "Intel", 1), adapter("RX", "AMD", 2)},
                   std::nullopt, ""});
  // A single NVIDIA adapter is taken without looking at the displays, so neither the matching nor
  // the fallback line is logged.
  cases.push_back({"one NVIDIA, primary elsewhere",
                   {on(adapter("UHD", "Intel", 1), {display("a", true)}),
                    adapter("RTX", "NVIDIA", 2)},
                   1, ""});
  // The primary display is the second one of its adapter, so every display has to be looked at and
  // not just the first.
  cases.push_back({"second NVIDIA holds the primary",
                   {on(adapter("RTX A", "NVIDIA", 10), {display("a", false)}),
                    on(adapter("RTX B", "NVIDIA", 20), {display("b", false), display("c", true)})},
                   1, kMatched});
  // The fallback goes to the first NVIDIA adapter, which is position 1 here, and not to the first
  // adapter of the list.
  cases.push_back({"primary on another maker",
                   {on(adapter("UHD", "Intel", 1), {display("a", true)}),
                    adapter("RTX A", "NVIDIA", 10), adapter("RTX B", "NVIDIA", 20)},
                   1, kFallback});
  cases.push_back({"no primary at all",
                   {adapter("RTX A", "NVIDIA", 10), adapter("RTX B", "NVIDIA", 20)}, 0, kFallback});
  return cases;
}

TEST(NvidiaChoice, OnlyOneElseThePrimaryDisplaysAdapterElseTheFirst) {
  for (const ChoiceCase& c : choice_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<core::GpuInformation> records;
    // The records are built in the order of the adapters, because the selection takes record i and
    // adapter i to be the same device.
    for (const GraphicsAdapterRecord& a : c.adapters) records.push_back(build_gpu_information(a));
    log::testing::CaptureOutput log;
    EXPECT_EQ(select_nvidia_adapter(records, c.adapters), c.chosen);
    const auto lines = log.events(log::Level::debug);
    if (c.log_line.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, c.log_line);
    EXPECT_EQ(lines[0].target, "pelmor::features::system::graphics::core");
    if (c.name.starts_with("second")) {
      EXPECT_EQ(lines[0].field_text("primary_adapter_luid"), "20");
      EXPECT_EQ(lines[0].field_text("selected_adapter_luid"), "20");
    }
    if (c.name == "primary on another maker") {
      EXPECT_EQ(lines[0].field_text("nvidia_adapter_count"), "2");
    }
  }
}

TEST(NvidiaChoice, AnAdapterListShorterThanTheRecordsFallsBack) {
  std::vector<core::GpuInformation> records(3);
  for (auto& r : records) r.manufacturer = "NVIDIA";
  std::vector<GraphicsAdapterRecord> adapters = {adapter("A", "NVIDIA", 1)};
  adapters[0].displays = {display("x", true)};
  // Position 0 matches; positions past the list are skipped, never read.
  EXPECT_EQ(select_nvidia_adapter(records, adapters), 0u);
  // Turns the three records into one blank and two NVIDIA ones. The only adapter in the list, with
  // its primary display, now belongs to a record that is not NVIDIA, and positions 1 and 2 have no
  // adapter to check, so the first NVIDIA record at position 1 is the answer.
  records.erase(records.begin());
  records.insert(records.begin(), core::GpuInformation{});  // position 0 is not NVIDIA now
  EXPECT_EQ(select_nvidia_adapter(records, adapters), 1u);
}

// Total memory and the rebar state are overwritten even when the details say nothing about rebar:
// the earlier true becomes absent. The architecture, memory type and boost clock change only if
// the details hold a value, so "Old", the empty type and 1900 survive the first merge.
TEST(NvidiaMerge, TakesMemoryAndRebarAlwaysTheRestWhenPresent) {
  core::GpuInformation windows_values;
  windows_values.memory_size_bytes = 8589934592;
  windows_values.video_memory_type = "";
  windows_values.rebar_enabled = true;
  windows_values.boost_clock_mhz = 1900;
  windows_values.gpu_architecture = "Old";

  core::GpuInformation bare = windows_values;
  NvidiaGpuDetails memory_only;
  memory_only.memory_total_bytes = 8192;
  merge_nvidia_details(bare, memory_only);
  core::GpuInformation expected = windows_values;
  expected.memory_size_bytes = 8192;
  expected.rebar_enabled.reset();
  EXPECT_EQ(bare, expected);

  core::GpuInformation full = windows_values;
  // The initialisers are the architecture, total memory in bytes, memory type, rebar state and
  // boost clock in MHz. A rebar state of false is a real value and must arrive as false, not as
  // absent.
  merge_nvidia_details(full, NvidiaGpuDetails{"Ampere", 8589934592, "GDDR6X", false, 1725});
  expected = windows_values;
  expected.gpu_architecture = "Ampere";
  expected.video_memory_type = "GDDR6X";
  expected.rebar_enabled = false;
  expected.boost_clock_mhz = 1725;
  EXPECT_EQ(full, expected);
  EXPECT_FALSE(full.base_clock_mhz);
}

}  // namespace
}  // namespace pelmor::graphics
