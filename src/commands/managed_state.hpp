#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/base/shared_mutex.hpp"

namespace pelmor::commands {

// The long-lived state objects of the program, registered once per type during start-up and
// looked up by type from any thread. Commands borrow them through `State<T>` parameters.
class ManagedState {
 public:
  // Registers `object` as the one T; false (and nothing changes) when a T is already there.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::unique_lock lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The registered T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    const auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable base::SharedMutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// The application as commands see it: a cheap, copyable handle to its managed state.
class AppHandle {
 public:
  AppHandle() : state_(std::make_shared<ManagedState>()) {}
  explicit AppHandle(std::shared_ptr<ManagedState> state) : state_(std::move(state)) {}

  ManagedState& state() const { return *state_; }
  // The state without keeping it alive, for readers that the state itself holds (a handle there
  // would be a cycle that never frees).
  std::weak_ptr<ManagedState> weak_state() const { return state_; }

 private:
  std::shared_ptr<ManagedState> state_;
};

// A managed state object as a command parameter: looked up by type when the call arrives.
template <class T>
class State {
 public:
  explicit State(std::shared_ptr<T> object) : object_(std::move(object)) {}

  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }
  const std::shared_ptr<T>& shared() const { return object_; }

 private:
  std::shared_ptr<T> object_;
};

// The window that sent the call, as a command parameter.
struct CallingWindow {
  std::string label;
};

}  // namespace pelmor::commands
