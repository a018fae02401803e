#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"

namespace pelmor::runtime {
class Runtime;
}

// Key-value store files: small JSON files of settings, state and cached results. Each file holds
// one JSON object that maps keys to JSON values. A store is opened by its path relative to the
// data folder; every user of one path shares one open store, whose contents live in memory and
// go to the file on an explicit save, or on their own a moment after the last change.
//
//   auto store = stores.open("config/app/user_settings.dat");   // Result<KvStore, KvStoreError>
//   store->set("locale", "de");
//   if (auto saved = store->save(); !saved) report(saved.error().message);
namespace pelmor::core {

struct KvStoreError {
  std::string message;

  const std::string& display() const { return message; }
  friend bool operator==(const KvStoreError&, const KvStoreError&) = default;
};

namespace detail {
struct KvStoreState;
}

// A handle to one open store. Copies share the store; it stays open while any handle, or its
// facility, holds it. Every operation may be called from any thread.
class KvStore {
 public:
  // The absolute path of the file.
  const std::filesystem::path& path() const;

  // A copy of the key's value, or nothing when the key is absent.
  std::optional<json::Value> get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;

  // The key's value as the file wrote it, when an object inside it repeats a key (the value
  // `get` answers keeps only the last copy) and the key still holds what was read: for readers
  // that refuse a repeated field. Nothing otherwise.
  std::shared_ptr<const json::Document> written_with_repeats(std::string_view key) const;

  // Changes in memory; the file follows on the next save. With a runtime, a save also happens by
  // itself once no change has come for the facility's save delay.
  void set(std::string_view key, json::Value value);
  // Removes the key; false when it was not there (nothing changes then).
  bool remove(std::string_view key);

  // Takes back a change that could not be saved: when the key still holds `unsaved`, it gets
  // the value the file holds again (or goes, when the file has none), so a value the caller was
  // told is not stored is neither shown nor written later. False when the key holds something
  // else by now (a later change, which is left alone).
  bool restore_saved(std::string_view key, const json::Value& unsaved);
  // The key's value as the file holds it after the last read or successful save.
  std::optional<json::Value> saved_value(std::string_view key) const;

  // Writes the store to the file, creating missing folders, and replaces the old file in one
  // step. Under the writers' turn on the file (shared with other processes) the file is read
  // again and only this store's changes since its last read or save go on top, so what another
  // process stored meanwhile stays; the store then shows it too. Blocking: not on an
  // asynchronous worker.
  base::Result<void, KvStoreError> save();

  // Whether there are changes that no save has written yet.
  bool has_unsaved_changes() const;

  explicit KvStore(std::shared_ptr<detail::KvStoreState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<detail::KvStoreState> state_;
};

struct KvStoreOptions {
  // Relative store paths are resolved against this folder.
  std::filesystem::path data_folder;
  // Where the delayed saves run (their timer, and the write on its pool for blocking work). Without
  // one, stores are saved only when asked.
  runtime::Runtime* runtime = nullptr;
  // How long after the last change a store saves itself.
  std::chrono::nanoseconds save_delay = std::chrono::milliseconds(100);
};

// The facility: opens stores by relative path and keeps one store per path.
class KvStoreFiles {
 public:
  explicit KvStoreFiles(KvStoreOptions options);
  // Writes what is still unsaved (logged when it fails).
  ~KvStoreFiles();
  KvStoreFiles(const KvStoreFiles&) = delete;
  KvStoreFiles& operator=(const KvStoreFiles&) = delete;

  // The store of `relative_path` (such as "config/app/user_settings.dat"), opened on first use:
  // a missing file is an empty store; a file that is not a JSON object (torn or garbled) is moved
  // aside to "<name>.corrupt" with a warning and the store starts empty (the copies of earlier
  // corruptions move on to "<name>.corrupt.1" and "<name>.corrupt.2"; the oldest goes). Fails when the path is
  // absolute or leaves the data folder, or when the file exists but cannot be read. Blocking on
  // first use (it reads the file).
  base::Result<KvStore, KvStoreError> open(const std::filesystem::path& relative_path);

  const std::filesystem::path& data_folder() const { return options_.data_folder; }

  // Saves every open store that has unsaved changes; the first error, after trying them all.
  base::Result<void, KvStoreError> save_all();

 private:
  struct Registry;
  KvStoreOptions options_;
  std::unique_ptr<Registry> registry_;
};

// Where store files come from: the data folder's facility once setup has made it, or the reason
// it is not there yet.
using KvStoreFilesSource = std::function<base::Result<std::shared_ptr<KvStoreFiles>, AppError>()>;

}  // namespace pelmor::core
