#include "core/storage/kv_store.hpp"

#include <asio/awaitable.hpp>
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/base/utf.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::core {

namespace fs = std::filesystem;

namespace detail {

struct KvStoreState {
  fs::path path;
  runtime::Runtime* runtime = nullptr;
  std::chrono::nanoseconds save_delay{};

  mutable std::mutex mutex;  // guards everything below it but save_mutex
  json::Value object = json::Value::object();
  // The values whose text in the file repeated a key inside them, as written, beside the value
  // they were read as (a later change of the key makes the written form no longer its own).
  struct Repeated {
    std::shared_ptr<const json::Document> written;
    json::Value read_as;
  };
  std::unordered_map<std::string, Repeated> repeated;
  json::Value saved_object = json::Value::object();  // what the file holds, as far as we know
  std::uint64_t generation = 0;                      // counts changes
  std::uint64_t saved_generation = 0;                // the last change a save has written
  bool save_scheduled = false;
  base::MonoTime save_due{};

  std::mutex save_mutex;  // one save of this store at a time, each writing the newest contents
};

}  // namespace detail

namespace {

using detail::KvStoreState;

constexpr std::string_view kKvStoreTarget = "pelmor::core::kv_store";

base::Unexpected<KvStoreError> store_error(std::string message) {
  return base::Unexpected(KvStoreError{std::move(message)});
}

enum class SaveWhen { kAlways, kIfChanged };

using Repeats = std::unordered_map<std::string, KvStoreState::Repeated>;

base::Result<json::Value, KvStoreError> load_object(const DataFileTurn* turn, const fs::path& path,
                                                    Repeats* repeats = nullptr);

// `base` with the changes that lead from `from` to `to`: keys that `to` sets to another value,
// or adds, take its value; keys that `to` no longer has go.
json::Value with_changes(json::Value base, const json::Value& from, const json::Value& to) {
  for (const auto& [key, value] : to.items()) {
    const auto before = from.find(key);
    if (before == from.end() || *before != value) base[key] = value;
  }
  for (const auto& [key, value] : from.items()) {
    if (to.contains(key)) continue;
    if (const auto it = base.find(key); it != base.end()) base.erase(it);
  }
  return base;
}

bool has_unsaved(const KvStoreState& state) {
  std::lock_guard guard(state.mutex);
  return state.generation != state.saved_generation;
}

base::Result<void, KvStoreError> save_state(KvStoreState& state, SaveWhen when) {
  if (when == SaveWhen::kIfChanged && !has_unsaved(state)) return {};
  const std::string where = path_text(state.path);
  std::error_code error;
  if (state.path.has_parent_path()) error = make_folders(state.path.parent_path());
  if (error) {
    return store_error("Failed to create " + path_text(state.path.parent_path()) + ": " +
                       error.message());
  }
  // Other processes write the same file: the file is read again under the turn and only our own
  // changes go on top of it, so a value another writer was told is stored is not undone. The turn
  // comes before the store's own save mutex: a caller that holds the turn around a save (the
  // turn is shared by its thread) never waits for a save that waits for the turn.
  auto turn = DataFileTurn::take(state.path);
  if (!turn) return store_error("Failed to lock " + where + ": " + turn.error().message());
  std::lock_guard save_guard(state.save_mutex);
  std::uint64_t generation = 0;
  json::Value ours;
  json::Value known;  // what the file held when we last read or wrote it
  {
    std::lock_guard guard(state.mutex);
    if (when == SaveWhen::kIfChanged && state.generation == state.saved_generation) return {};
    generation = state.generation;
    ours = state.object;
    known = state.saved_object;
  }
  auto on_disk = load_object(&*turn, state.path);
  if (!on_disk) return base::Unexpected(std::move(on_disk.error()));
  // A file that is gone, or was just moved aside as unreadable, holds nothing to build on: what
  // it held when we last read or wrote it stands in, so no value we hold is dropped.
  const auto kind = turn->folder().kind(state.path.filename());
  const bool readable = kind && *kind == windows::EntryKind::kOther;
  json::Value written = with_changes(readable ? std::move(*on_disk) : known, known, ours);
  auto text = json::to_text(written);
  if (!text) return store_error("Failed to encode " + where + ": " + text.error().message);
  if (auto write_error = write_file_atomically(*turn, *text)) {
    return store_error("Failed to write " + where + ": " + write_error.message());
  }
  std::lock_guard guard(state.mutex);
  // What others wrote shows from now on; changes made here while the save ran stay on top.
  state.object = with_changes(written, ours, state.object);
  if (generation >= state.saved_generation) {
    state.saved_generation = generation;
    state.saved_object = std::move(written);
  }
  return {};
}

// Waits until no change has come for the save delay, then saves once. Later changes that arrive
// while this save runs start a new wait of their own.
asio::awaitable<void> save_when_quiet(std::shared_ptr<KvStoreState> state) {
  for (;;) {
    base::MonoTime due;
    {
      std::lock_guard guard(state->mutex);
      due = state->save_due;
    }
    co_await runtime::sleep_until(due);
    std::lock_guard guard(state->mutex);
    if (state->save_due <= due) {
      state->save_scheduled = false;
      break;
    }
  }
  auto saved =
      co_await runtime::run_blocking([&state] { return save_state(*state, SaveWhen::kIfChanged); });
  if (!saved) {
    PELMOR_LOG_WARN(kKvStoreTarget, "Delayed save of a key-value store did not run",
                    log::field("path", path_text(state->path)),
                    log::field("error", saved.error().message));
  } else if (!*saved) {
    PELMOR_LOG_WARN(kKvStoreTarget, "Failed to save key-value store",
                    log::field("path", path_text(state->path)),
                    log::field("error", saved->error().message));
  }
}

// Called with the state's mutex held, when the key changes: the file's text of it is no longer
// its value.
void forget_written_form(KvStoreState& state, std::string_view key) {
  if (!state.repeated.empty()) state.repeated.erase(std::string(key));
}

// Called with the state's mutex held, after a change.
bool note_change(KvStoreState& state) {
  ++state.generation;
  if (state.runtime == nullptr) return false;
  state.save_due = state.runtime->clock().mono_now() + state.save_delay;
  if (state.save_scheduled) return false;
  state.save_scheduled = true;
  return true;
}

void start_delayed_save(const std::shared_ptr<KvStoreState>& state) {
  runtime::spawn(*state->runtime, save_when_quiet(state));
}

// A file whose content is not a JSON object is kept beside the store for a look later, and the
// store starts over.
void move_aside(const windows::VerifiedFolder& folder, const fs::path& path,
                std::string_view reason) {
  const fs::path aside = corrupt_copy_path(path, 0);
  const std::error_code error = move_to_corrupt_copy(folder, path);
  if (error) {
    PELMOR_LOG_WARN(kKvStoreTarget,
                    "Key-value store file is not a JSON object and could not be moved aside; "
                    "starting empty",
                    log::field("path", path_text(path)), log::field("error", reason),
                    log::field("move_error", error.message()));
    return;
  }
  PELMOR_LOG_WARN(kKvStoreTarget,
                  "Key-value store file is not a JSON object; moved aside, starting empty",
                  log::field("path", path_text(path)), log::field("moved_to", path_text(aside)),
                  log::field("error", reason));
}

// Whether an object in `content` names one key twice.
bool repeats_a_key(const json::Content& content) {
  if (content.kind == json::Kind::kArray) {
    return std::any_of(content.elements.begin(), content.elements.end(), repeats_a_key);
  }
  if (content.kind != json::Kind::kObject) return false;
  std::vector<std::string_view> keys;
  keys.reserve(content.members.size());
  for (const auto& member : content.members) {
    if (repeats_a_key(member.value)) return true;
    keys.push_back(member.key);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The top-level values whose text repeats a key inside them, kept as written.
void collect_repeats(const json::Document& document, const json::Value& object, Repeats& out) {
  for (const auto& member : document.root.members) {
    if (!repeats_a_key(member.value)) continue;
    const auto read_as = object.find(member.key);
    if (read_as == object.end()) continue;
    auto written = std::make_shared<json::Document>();
    written->root = member.value;
    written->line_breaks = document.line_breaks;
    // A key the file itself gives twice is read as its last copy, and so is written.
    out.insert_or_assign(member.key, KvStoreState::Repeated{std::move(written), *read_as});
  }
}

// A store file with a second name may be a name given to a file outside the data folder: it is
// never read, and the name is moved aside (a rename of the name alone, the file keeps its bytes)
// so the store starts over with a file of its own.
void move_aside_hard_link(const windows::VerifiedFolder& folder, const fs::path& path) {
  const fs::path aside = corrupt_copy_path(path, 0);
  const std::error_code error = move_to_corrupt_copy(folder, path);
  if (error) {
    PELMOR_LOG_WARN(kKvStoreTarget,
                    "Key-value store file has more than one hard link and could not be moved "
                    "aside; starting empty",
                    log::field("path", path_text(path)), log::field("move_error", error.message()));
    return;
  }
  PELMOR_LOG_WARN(kKvStoreTarget,
                  "Key-value store file has more than one hard link; moved aside, starting empty",
                  log::field("path", path_text(path)), log::field("moved_to", path_text(aside)));
}

// Reads the store file under `turn` (on the file's folder; none when the folder is missing, and
// then so is the file).
base::Result<json::Value, KvStoreError> load_object(const DataFileTurn* turn, const fs::path& path,
                                                    Repeats* repeats) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return json::Value::object();
    if (bytes.error() == windows::DataFileError::kHardLink && turn != nullptr) {
      move_aside_hard_link(turn->folder(), path);
      return json::Value::object();
    }
    return store_error("Failed to read " + path_text(path) + ": " + bytes.error().message());
  }
  if (turn == nullptr) return store_error("Failed to lock " + path_text(path));
  if (!base::is_valid_utf8(*bytes)) {
    move_aside(turn->folder(), path, "the file is not UTF-8 text");
    return json::Value::object();
  }
  // Read as a document first: it keeps what the value tree drops, the keys given twice.
  auto document = json::parse_document(*bytes);
  if (!document) {
    move_aside(turn->folder(), path, document.error().message);
    return json::Value::object();
  }
  auto parsed = json::Input(document->root, *document).to_value();
  if (!parsed) {
    move_aside(turn->folder(), path, parsed.error().message);
    return json::Value::object();
  }
  if (!parsed->is_object()) {
    move_aside(turn->folder(), path, "the file holds JSON that is not an object");
    return json::Value::object();
  }
  if (repeats != nullptr) collect_repeats(*document, *parsed, *repeats);
  return std::move(*parsed);
}

base::Result<fs::path, KvStoreError> resolve(const fs::path& data_folder,
                                             const fs::path& relative) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
    return store_error("Store path must be relative to the data folder: " + path_text(relative));
  }
  const fs::path normal = relative.lexically_normal();
  if (normal.empty() || *normal.begin() == ".." || normal == ".") {
    return store_error("Store path leaves the data folder: " + path_text(relative));
  }
  return (data_folder / normal).lexically_normal();
}

}  // namespace

const fs::path& KvStore::path() const { return state_->path; }

std::optional<json::Value> KvStore::get(std::string_view key) const {
  std::lock_guard guard(state_->mutex);
  const auto it = state_->object.find(key);
  if (it == state_->object.end()) return std::nullopt;
  return *it;
}

std::shared_ptr<const json::Document> KvStore::written_with_repeats(std::string_view key) const {
  std::lock_guard guard(state_->mutex);
  if (state_->repeated.empty()) return nullptr;
  const auto repeated = state_->repeated.find(std::string(key));
  if (repeated == state_->repeated.end()) return nullptr;
  const auto current = state_->object.find(key);
  if (current == state_->object.end() || *current != repeated->second.read_as) return nullptr;
  return repeated->second.written;
}

bool KvStore::has(std::string_view key) const {
  std::lock_guard guard(state_->mutex);
  return state_->object.contains(key);
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard guard(state_->mutex);
  std::vector<std::string> out;
  out.reserve(state_->object.size());
  for (const auto& [key, value] : state_->object.items()) out.push_back(key);
  return out;
}

void KvStore::set(std::string_view key, json::Value value) {
  bool start = false;
  {
    std::lock_guard guard(state_->mutex);
    state_->object[std::string(key)] = std::move(value);
    forget_written_form(*state_, key);
    start = note_change(*state_);
  }
  if (start) start_delayed_save(state_);
}

bool KvStore::remove(std::string_view key) {
  bool start = false;
  {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->object.find(key);
    if (it == state_->object.end()) return false;
    state_->object.erase(it);
    forget_written_form(*state_, key);
    start = note_change(*state_);
  }
  if (start) start_delayed_save(state_);
  return true;
}

bool KvStore::restore_saved(std::string_view key, const json::Value& unsaved) {
  bool start = false;
  {
    std::lock_guard guard(state_->mutex);
    const auto current = state_->object.find(key);
    if (current == state_->object.end() || *current != unsaved) return false;
    const auto saved = state_->saved_object.find(key);
    if (saved == state_->saved_object.end()) {
      state_->object.erase(current);
    } else {
      *current = *saved;
    }
    start = note_change(*state_);
  }
  if (start) start_delayed_save(state_);
  return true;
}

std::optional<json::Value> KvStore::saved_value(std::string_view key) const {
  std::lock_guard guard(state_->mutex);
  const auto it = state_->saved_object.find(key);
  if (it == state_->saved_object.end()) return std::nullopt;
  return *it;
}

base::Result<void, KvStoreError> KvStore::save() { return save_state(*state_, SaveWhen::kAlways); }

bool KvStore::has_unsaved_changes() const {
  std::lock_guard guard(state_->mutex);
  return state_->generation != state_->saved_generation;
}

struct KvStoreFiles::Registry {
  std::mutex mutex;  // held while a store is opened, so a file is read once
  std::unordered_map<std::string, std::shared_ptr<KvStoreState>> stores;
};

KvStoreFiles::KvStoreFiles(KvStoreOptions options)
    : options_(std::move(options)), registry_(std::make_unique<Registry>()) {}

KvStoreFiles::~KvStoreFiles() {
  if (auto saved = save_all(); !saved) {
    PELMOR_LOG_WARN(kKvStoreTarget, "Unsaved key-value store changes were lost",
                    log::field("error", saved.error().message));
  }
}

base::Result<KvStore, KvStoreError> KvStoreFiles::open(const fs::path& relative_path) {
  auto path = resolve(options_.data_folder, relative_path);
  if (!path) return base::Unexpected(std::move(path.error()));
  const std::string key = path->generic_string();
  std::lock_guard guard(registry_->mutex);
  if (const auto it = registry_->stores.find(key); it != registry_->stores.end()) {
    return KvStore(it->second);
  }
  // Read under the writers' turn, so a file moved aside is one that no writer is replacing.
  // Without the folder there is no file to read and no turn to take.
  auto turn = DataFileTurn::take(*path);
  if (!turn && turn.error() != std::errc::no_such_file_or_directory &&
      turn.error() != std::errc::not_a_directory) {
    return store_error("Failed to lock " + path_text(*path) + ": " + turn.error().message());
  }
  Repeats repeated;
  auto object = load_object(turn ? &*turn : nullptr, *path, &repeated);
  if (!object) return base::Unexpected(std::move(object.error()));
  auto state = std::make_shared<KvStoreState>();
  state->repeated = std::move(repeated);
  state->path = std::move(*path);
  state->runtime = options_.runtime;
  state->save_delay = options_.save_delay;
  state->saved_object = *object;
  state->object = std::move(*object);
  registry_->stores.emplace(key, state);
  return KvStore(std::move(state));
}

base::Result<void, KvStoreError> KvStoreFiles::save_all() {
  std::vector<std::shared_ptr<KvStoreState>> states;
  {
    std::lock_guard guard(registry_->mutex);
    for (const auto& [key, state] : registry_->stores) states.push_back(state);
  }
  base::Result<void, KvStoreError> first;
  for (const auto& state : states) {
    auto saved = save_state(*state, SaveWhen::kIfChanged);
    if (!saved && first) first = std::move(saved);
  }
  return first;
}

}  // namespace pelmor::core
