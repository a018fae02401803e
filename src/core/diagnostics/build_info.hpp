#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/diagnostics/embedded_build_info.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelmor::core {

// What the running build says about itself, from the document the build generated.
struct BuildInfo {
  std::string commit_hash;
  std::int32_t build_timestamp = 0;
  std::string version;
  std::int32_t build_number = 0;

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = BuildInfo;
    return json::record(
               "BuildInfo",
               json::required("commit_hash", &R::commit_hash)
                   .doc(" Git commit hash of the current build"),
               json::required("build_timestamp", &R::build_timestamp)
                   .doc(" Unix timestamp when the build was created"),
               json::required("version", &R::version).doc(" Semantic version of the application"),
               json::required("build_number", &R::build_number).doc(" Incremental build number"))
        .doc(
            " Contains information about the application build.\n"
            " Populated from the buildInfo.json file generated during build time.");
  }
};

// Parses the embedded document, on every call. A document that does not read as BuildInfo
// gives Operation "Failed to parse embedded build info: <reader's message>" and is logged.
base::Result<BuildInfo, AppError> load_build_info();

// The same for any document text.
base::Result<BuildInfo, AppError> load_build_info_from(std::string_view document);

}  // namespace pelmor::core
