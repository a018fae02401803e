#include "commands/catalogue.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pelmor::commands {
namespace {

using enum DeclaredMode;
using enum Handling;

constexpr CatalogueRow kRows[] = {
#include "commands/catalogue_table.inc"
};

static_assert(std::size(kRows) == kCommandCount);

constexpr bool shorter_or_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Indices of the rows ordered by name length and then by bytes, so that a lookup compares
// only names of the same length.
constexpr std::array<std::uint8_t, kCommandCount> kByName = [] {
  std::array<std::uint8_t, kCommandCount> order{};
  for (std::size_t i = 0; i < kCommandCount; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) {
    return shorter_or_less(kRows[a].name, kRows[b].name);
  });
  return order;
}();

constexpr bool names_are_unique() {
  for (std::size_t i = 1; i < kCommandCount; ++i) {
    if (kRows[kByName[i - 1]].name == kRows[kByName[i]].name) return false;
  }
  return true;
}
static_assert(names_are_unique(), "a command name occurs twice in the catalogue");

constexpr std::size_t count_handling(Handling handling) {
  return static_cast<std::size_t>(std::count_if(
      std::begin(kRows), std::end(kRows), [&](const auto& r) { return r.handling == handling; }));
}
static_assert(count_handling(kSpawnedWrapper) == 198);
static_assert(count_handling(kSyncHandler) == 10);
static_assert(count_handling(kInlineAtOnce) == 13);
static_assert(count_handling(kInlineSpawned) == 3);

}  // namespace

std::span<const CatalogueRow> catalogue_rows() { return kRows; }

std::optional<std::size_t> find_command(std::string_view name) noexcept {
  const auto* it = std::lower_bound(kByName.begin(), kByName.end(), name,
                                    [](std::uint8_t index, std::string_view wanted) {
                                      return shorter_or_less(kRows[index].name, wanted);
                                    });
  if (it == kByName.end() || kRows[*it].name != name) return std::nullopt;
  return *it;
}

bool wraps_argument_refusals(const CatalogueRow& row) noexcept {
  // The account rows, from "login" to "get_beta_status", lie together in the table.
  static const std::size_t first = find_command("login").value_or(0);
  static const std::size_t last = find_command("get_beta_status").value_or(0);
  const CatalogueRow* begin = kRows;
  if (&row < begin || &row >= begin + std::size(kRows)) return false;
  const auto index = static_cast<std::size_t>(&row - begin);
  return index >= first && index <= last;
}

const CatalogueRow* find_row(std::string_view name) noexcept {
  const auto index = find_command(name);
  return index ? &kRows[*index] : nullptr;
}

std::vector<ArgumentSpec> row_arguments(const CatalogueRow& row) {
  std::vector<ArgumentSpec> arguments;
  std::string_view rest = row.arguments;
  while (!rest.empty()) {
    const auto end = rest.find("; ");
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    const auto colon = pair.find(": ");
    const std::string_view name = pair.substr(0, colon);
    arguments.push_back({name, camel_case_key(name), pair.substr(colon + 2)});
  }
  return arguments;
}

std::string camel_case_key(std::string_view declared_name) {
  std::string key;
  key.reserve(declared_name.size());
  bool first_piece = true;
  while (!declared_name.empty()) {
    const auto end = declared_name.find('_');
    const std::string_view piece = declared_name.substr(0, end);
    declared_name =
        end == std::string_view::npos ? std::string_view{} : declared_name.substr(end + 1);
    if (piece.empty()) continue;
    if (first_piece) {
      key += piece;
      first_piece = false;
      continue;
    }
    const char head = piece.front();
    key += (head >= 'a' && head <= 'z') ? static_cast<char>(head - 'a' + 'A') : head;
    key += piece.substr(1);
  }
  return key;
}

}  // namespace pelmor::commands
