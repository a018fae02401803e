/*
 * Installs the system-information commands into the command table: machine texts, detail records,
 * graphics, bundle, Atlas check and cache invalidation. The graphics commands and the bundle share
 * one GraphicsSources object held in the application's managed state.
 */
#include "features/system/inventory/system_commands.hpp"

#include <memory>

#include "core/graphics_sources.hpp"
#include "features/system/atlas/atlas.hpp"
#include "features/system/inventory/bundle.hpp"
#include "features/system/inventory/invalidation.hpp"
#include "features/system/inventory/system_command_groups.hpp"

namespace pelmor::system {
namespace {

// The graphics readers.
std::shared_ptr<core::GraphicsSources> graphics_sources(commands::AppHandle& app) {
  // The graphics feature manages them first when it is installed; the first one managed stays.
  app.state().manage(std::make_shared<core::GraphicsSources>());
  // Read back instead of returning the object made above, which is not the managed one when
  // another was there first.
  return app.state().get<core::GraphicsSources>();
}

}  // namespace

commands::InstallFailures install_system_information(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  commands::Registrar commands(table);
  std::shared_ptr<core::GraphicsSources> graphics = graphics_sources(app);
  // The graphics commands keep this bare pointer after the function returns, so the object must
  // stay managed.
  const core::GraphicsSources* sources = graphics.get();
  command_detail::add_machine_text_commands(commands);
  command_detail::add_machine_detail_commands(commands);
  command_detail::add_graphics_commands(commands, sources);
  add_system_information_bundle(commands, graphics);
  add_atlas_detection(commands);
  add_cache_invalidation(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::system
