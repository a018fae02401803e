#pragma once

#include <memory>

namespace pelmor::base {

namespace detail {
// A key of the thread library: one pointer per thread, and a cleanup the library calls with a
// thread's pointer when that thread ends. The key is never given back.
class ThreadKey {
 public:
  explicit ThreadKey(void (*cleanup)(void*));
  ThreadKey(const ThreadKey&) = delete;
  ThreadKey& operator=(const ThreadKey&) = delete;

  void* get() const noexcept;
  void set(void* value) const;

 private:
  unsigned key_ = 0;
};
}  // namespace detail

// One T per thread, made at its first use on that thread and destroyed when the thread ends.
// Use it instead of a `thread_local` object with a destructor: MinGW's runtime frees a thread's
// thread_local storage before it runs the destructors of the objects in it, so each of them
// runs on freed memory, and crashes once that memory is reused or given back (seen under load,
// as page faults at thread exit). Here the object lives on the heap and the thread library
// hands its cleanup the object's address, so the cleanup reads no thread_local storage.
//
// For objects of static storage duration: the key is never given back, so a thread ending
// during the program's exit still finds it. The main thread's object is not destroyed at exit.
template <class T>
class ThreadLocal {
 public:
  ThreadLocal() : key_([](void* value) { delete static_cast<T*>(value); }) {}

  // The calling thread's object, made (value-initialised) at its first use there.
  T& get() {
    if (void* value = key_.get()) return *static_cast<T*>(value);
    auto made = std::make_unique<T>();
    key_.set(made.get());
    return *made.release();
  }

 private:
  detail::ThreadKey key_;
};

}  // namespace pelmor::base
