// The physical adapter filter over interface rows, and the table read with its failures.
#include "core/network_adapters.hpp"

#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::core {
namespace {

using windows::InterfaceRow;

void set_name(std::array<char16_t, 257>& field, std::u16string_view text) {
  field.fill(u'\0');
  std::copy(text.begin(), text.end(), field.begin());
}

InterfaceRow row(std::uint32_t type, std::uint32_t oper_status, bool hardware, std::uint32_t guid,
                 std::u16string_view alias = u"Ethernet",
                 std::u16string_view description = u"Intel NIC") {
  InterfaceRow r;
  r.type = type;
  r.oper_status = oper_status;
  r.flags = hardware ? 1 : 0;
  r.guid_data1 = guid;
  r.physical_address_length = 6;
  r.physical_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  set_name(r.alias, alias);
  set_name(r.description, description);
  return r;
}

TEST(AdapterFilter, EachRowCountsUnderTheFirstTestItFails) {
  InterfaceRow no_mac = row(6, 1, true, 9);
  no_mac.physical_address_length = 0;
  struct Case {
    const char* what;
    std::vector<InterfaceRow> rows;
    std::size_t kept;
    AdapterFilterCounters counters;
  };
  // Counters in order: non-operational, unsupported type, missing MAC, non-hardware, duplicate
  // GUID, missing name.
  const Case cases[] = {
      {"mixed table",
       {row(24, 1, false, 1), row(131, 1, false, 2), row(6, 2, true, 3), row(71, 1, false, 4),
        row(6, 1, true, 5)},
       1,
       {1, 2, 0, 1, 0, 0}},
      {"a down loopback is only non-operational", {row(24, 2, false, 1)}, 0, {1, 0, 0, 0, 0, 0}},
      {"duplicate GUID keeps the first",
       {row(6, 1, true, 7), row(6, 1, true, 7)},
       1,
       {0, 0, 0, 0, 1, 0}},
      {"a nameless row keeps its GUID seen",
       {row(6, 1, true, 8, u"", u""), row(71, 1, true, 8)},
       0,
       {0, 0, 0, 0, 1, 1}},
      {"no address", {no_mac}, 0, {0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    AdapterFilterCounters counters;
    const auto adapters = evaluate_physical_adapters(c.rows, &counters);
    EXPECT_EQ(adapters.size(), c.kept) << c.what;
    EXPECT_EQ(counters, c.counters) << c.what;
  }
}

TEST(AdapterFilter, RecordsCarryTheRowsTexts) {
  InterfaceRow wired = row(6, 1, true, 0x3A6B9D12, u"Ethernet 2", u"");
  wired.guid_data2 = 0x4C5E;
  wired.guid_data3 = 0x4F70;
  wired.guid_data4 = {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
  wired.luid = 42;
  wired.index = 12;
  InterfaceRow long_address = row(71, 1, true, 2, u"Wi-Fi", u"AX200");
  long_address.physical_address_length = 40;  // more than the field holds
  long_address.physical_address.fill(0xAB);
  InterfaceRow unterminated = row(6, 1, true, 3);
  unterminated.alias.fill(u'x');  // no NUL in all 257 units
  const auto adapters =
      evaluate_physical_adapters(std::vector<InterfaceRow>{wired, long_address, unterminated});
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].guid, "{3A6B9D12-4C5E-4F70-8A91-B2C3D4E5F601}");
  EXPECT_EQ(adapters[0].mac, "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(adapters[0].luid, 42u);
  EXPECT_EQ(adapters[0].if_index, 12u);
  EXPECT_EQ(adapters[0].kind, NetworkAdapterKind::kEthernet);
  EXPECT_EQ(adapter_display_line(adapters[0]), "Ethernet 2 (Ethernet)");
  EXPECT_EQ(adapters[1].mac.size(), 32u * 3 - 1);
  EXPECT_EQ(adapters[1].kind, NetworkAdapterKind::kWireless);
  EXPECT_EQ(adapter_display_line(adapters[1]), "AX200 (Wireless)");
  EXPECT_EQ(adapters[2].alias, std::string(257, 'x'));
}

TEST(AdapterScan, TableFailuresAndEmptyTables) {
  runtime::Runtime runtime;
  auto scan = [&](windows::sim::SimMachine& sim) {
    return runtime::block_on(runtime,
                             collect_physical_adapters(sim.machine().network_interfaces()));
  };
  windows::sim::SimMachine failing;
  failing.fail_next("network_interfaces.if_table", 87);
  auto failed = scan(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_adapter_detection_error(failed.error()),
            "Windows API error: GetIfTable2 failed with error code: 87");

  windows::sim::SimMachine empty;
  auto none = scan(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AdapterDetectionError::Kind::kNoAdapters);
  EXPECT_EQ(fmt_adapter_detection_error(none.error()), "No network adapters found");

  windows::sim::SimMachine null_table;
  null_table.network_interfaces().set_null_table(true);
  EXPECT_EQ(scan(null_table).error().kind, AdapterDetectionError::Kind::kNoAdapters);

  windows::sim::SimMachine one;
  one.network_interfaces().add_row(row(6, 1, true, 1));
  auto found = scan(one);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace pelmor::core
