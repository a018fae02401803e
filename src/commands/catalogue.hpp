#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::commands {

// The fixed list of every command the front end may invoke, in registration order. It is
// data of the program: the dispatcher matches names against it, registrations are checked
// against it, and the bindings describe commands in its order.

inline constexpr std::size_t kCommandCount = 224;

// How the command is declared for the bindings.
enum class DeclaredMode { kAsync, kSync };

// How the dispatcher runs the command.
enum class Handling {
  kSpawnedWrapper,  // a task on the asynchronous runtime
  kSyncHandler,     // on the calling thread, before the dispatcher returns
  kInlineAtOnce,    // answered by the command layer itself, on the calling thread
  kInlineSpawned,   // answered by the command layer itself, in a task
};

// Whether the command's work runs on the calling thread before the dispatcher returns.
constexpr bool runs_at_once(Handling handling) {
  return handling == Handling::kSyncHandler || handling == Handling::kInlineAtOnce;
}

// The span kind of the request: "sync" or "async".
constexpr std::string_view span_kind(Handling handling) {
  return runs_at_once(handling) ? "sync" : "async";
}

enum class ResultKind {
  kFallible,  // a success value or an error value
  kValue,     // a value; the command cannot fail
  kNoValue,   // no declared reply; the front end receives null
};

struct CatalogueRow {
  std::string_view name;
  DeclaredMode mode;
  Handling handling;
  // "declared_name: type" pairs joined by "; ", only what the front end sends.
  std::string_view arguments;
  // Type words of the success reply ("nothing" for null, "no value" for no declared reply).
  std::string_view success;
  // Type words of the error reply; empty when the command cannot fail.
  std::string_view error;
};

inline constexpr std::string_view kNoValueWord = "no value";

constexpr ResultKind result_kind(const CatalogueRow& row) {
  if (row.success == kNoValueWord) return ResultKind::kNoValue;
  return row.error.empty() ? ResultKind::kValue : ResultKind::kFallible;
}

// One argument the front end sends.
struct ArgumentSpec {
  std::string_view declared_name;  // snake_case, a leading underscore kept
  std::string wire_key;            // the key in the argument object
  std::string_view type;           // type words
};

// All rows in registration order; the position of a command is its index plus one.
std::span<const CatalogueRow> catalogue_rows();

// The index of the command with exactly this name (same length, same bytes), or nothing.
// Allocates nothing.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

// Whether the command answers every argument it cannot read, a missing one and a bytes payload
// included, with the "invalid args `key` for command `name`: reason" text: the account
// commands do; the others answer a missing key or a bytes payload with the bare reason.
bool wraps_argument_refusals(const CatalogueRow& row) noexcept;

// The row of the command with exactly this name, or null.
const CatalogueRow* find_row(std::string_view name) noexcept;

// The arguments of a row in parameter order.
std::vector<ArgumentSpec> row_arguments(const CatalogueRow& row);

// The wire key of a declared parameter name: split at underscores, empty pieces dropped,
// the first piece unchanged and every further piece with its first letter in upper case
// ("page_size" -> "pageSize", "_skip_logging" -> "skipLogging").
std::string camel_case_key(std::string_view declared_name);

}  // namespace pelmor::commands
