#include "features/auth/service/session_store.hpp"

#include <mutex>
#include <system_error>

#include "core/account/protected_store.hpp"
#include "core/storage/data_files.hpp"

namespace pelmor::auth {
namespace {

class KvSessionStore final : public SessionStore {
 public:
  explicit KvSessionStore(core::KvStore store) : store_(std::move(store)) {}

  std::optional<json::Value> get() const override { return store_.get(account::kAuthStateKey); }
  void set(json::Value value) override { store_.set(account::kAuthStateKey, std::move(value)); }
  void remove() override { store_.remove(account::kAuthStateKey); }
  base::Result<void, std::string> save() override {
    auto saved = store_.save();
    if (!saved) return base::Unexpected(std::move(saved.error().message));
    return {};
  }
  // Removed through the file's verified folder under the writers' turn: a folder swapped for a
  // link loses nothing behind it, and no save is cut in half.
  base::Result<void, std::string> discard_file() override {
    if (const std::error_code error = core::remove_file(store_.path())) {
      return base::Unexpected(error.message());
    }
    return {};
  }

 private:
  core::KvStore store_;
};

class MemorySessionStore final : public SessionStore {
 public:
  std::optional<json::Value> get() const override {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(json::Value value) override {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  void remove() override {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  base::Result<void, std::string> save() override { return {}; }
  base::Result<void, std::string> discard_file() override {
    remove();
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<json::Value> value_;
};

}  // namespace

std::shared_ptr<SessionStore> kv_session_store(core::KvStore store) {
  return std::make_shared<KvSessionStore>(std::move(store));
}

std::shared_ptr<SessionStore> memory_session_store() {
  return std::make_shared<MemorySessionStore>();
}

}  // namespace pelmor::auth
