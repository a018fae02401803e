/*
 * Sets up the shared state that the tweak commands rely on and then registers the commands group
 * by group. State that is already managed is kept, and registration failures are collected in one
 * registrar and returned to the caller.
 */
#include "features/optimizations/install.hpp"

#include <memory>
#include <utility>

#include "context/context.hpp"
#include "features/optimizations/install_groups.hpp"
#include "features/optimizations/service.hpp"

namespace pelmor::optimizations {
namespace {

template <class T>
void manage_once(commands::ManagedState& state, std::shared_ptr<T> value) {
  // Keeps an object that is already there, so a caller may manage its own instance before
  // installing; the new value is then simply dropped.
  if (!state.get<T>()) state.manage(std::move(value));
}

}  // namespace

namespace install_detail {

base::Result<PendingStore, core::AppError> pending_store_of(const commands::AppHandle& app) {
  auto machine = app.state().get<windows::Machine>();
  // A missing platform object is an ordinary error here, which the commands pass on as their
  // reply.
  if (!machine) return base::Unexpected(core::AppError::unexpected("Windows platform not available"));
  return PendingStore(context::kv_store_files_of(app), *machine);
}

}  // namespace install_detail

commands::InstallFailures install_optimizations(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  manage_once(app.state(), std::make_shared<context::OptimizationState>());
  manage_once(app.state(), std::make_shared<OptimizationApplyState>());
  // `with_pending_store` uses this lock without checking that it exists, so it has to be managed
  // before a pending command runs.
  manage_once(app.state(), std::make_shared<PendingStateLock>());
  commands::Registrar commands(table);
  install_detail::add_tweak_commands(commands);
  install_detail::add_history_commands(commands);
  install_detail::add_pending_commands(commands);
  // Taken last, once the three groups have been added, because it consumes the registrar.
  return std::move(commands).failures();
}

}  // namespace pelmor::optimizations
