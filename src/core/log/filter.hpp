#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/log/level.hpp"

namespace pelmor::log {

// Which events an output takes: a level for every target, and optional levels for single
// targets and their sub-modules. The target `pelmor` covers `pelmor` itself and every
// `pelmor::...` below it; the longest matching target decides.
class Filter {
 public:
  // Converts from a level, so `attach(output, Level::debug)` reads naturally.
  Filter(Level level = Level::info) noexcept
      : default_(level) {}  // NOLINT(google-explicit-constructor)

  // Reads directives separated by commas: a bare level ("info") sets the level of every
  // target, "target=level" sets one target, and a bare target ("pelmor::core") means
  // "target=trace". Targets a directive does not name get `default_level` unless a bare
  // level says otherwise. Spaces around directives and empty directives are ignored.
  // For example "warn,pelmor=debug,pelmor::core::cache=trace".
  static base::Result<Filter, std::string> parse(std::string_view directives,
                                                 Level default_level = Level::off);

  // Sets the level of one target and its sub-modules, replacing an earlier one.
  Filter& set(std::string_view target, Level level);

  bool enabled(Level level, std::string_view target) const noexcept {
    return level < Level::off && level >= level_for(target);
  }
  Level level_for(std::string_view target) const noexcept;

  // The most verbose level this filter lets through for any target.
  Level most_verbose() const noexcept;
  Level default_level() const noexcept { return default_; }
  bool has_targets() const noexcept { return !directives_.empty(); }

  // The directives in a form `parse` reads back, e.g. "info,pelmor=debug".
  std::string to_string() const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };

  Level default_;
  std::vector<Directive> directives_;  // longest target first, so the first match is the best
};

}  // namespace pelmor::log
