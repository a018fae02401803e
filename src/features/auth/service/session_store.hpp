#pragma once

// Where the protected session lies between runs: the key "auth_state" of the store file
// "state/security/auth_session.dat", or, in a run without a data folder (pelmorctl without
// --data-dir), a value kept in memory for the run. Blocking: call on the pool for blocking work.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/storage/kv_store.hpp"

namespace pelmor::auth {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::optional<json::Value> get() const = 0;
  virtual void set(json::Value value) = 0;
  virtual void remove() = 0;
  // Writes the file; the store's error text.
  virtual base::Result<void, std::string> save() = 0;
  // Deletes the whole file, the last resort when a cleared session cannot be saved.
  virtual base::Result<void, std::string> discard_file() = 0;
};

std::shared_ptr<SessionStore> kv_session_store(core::KvStore store);
std::shared_ptr<SessionStore> memory_session_store();

}  // namespace pelmor::auth
