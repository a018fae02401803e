/*
 * Wraps a pthread key so that failures to create or set it become std::system_error.
 */
#include "core/base/thread_local.hpp"

#include <pthread.h>

#include <system_error>
#include <type_traits>

namespace pelmor::base::detail {

// The header stores the key as unsigned to stay free of pthread.h; this proves that the casts lose
// nothing.
static_assert(std::is_integral_v<pthread_key_t> && sizeof(pthread_key_t) <= sizeof(unsigned));

// The library runs the cleanup only for threads whose pointer is not null.
ThreadKey::ThreadKey(void (*cleanup)(void*)) {
  pthread_key_t key{};
  if (const int error = pthread_key_create(&key, cleanup); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_key_create");
  }
  key_ = static_cast<unsigned>(key);
}

void* ThreadKey::get() const noexcept {
  return pthread_getspecific(static_cast<pthread_key_t>(key_));
}

void ThreadKey::set(void* value) const {
  if (const int error = pthread_setspecific(static_cast<pthread_key_t>(key_), value); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_setspecific");
  }
}

}  // namespace pelmor::base::detail
