#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/services/types.hpp"

// How an enumerated service is shown: its start configuration, whether it belongs to Windows
// itself, and the publisher of its executable.
namespace pelmor::booster {

// 2 is Automatic (AutomaticDelayed with the flag), 3 Manual, 4 Disabled; any other code is
// Manual after a WARN.
ServiceStartupType startup_type_from_code(std::uint32_t code, bool delayed_auto_start);

// True for an empty path, and for one whose lower-case form begins with "c:\windows\system32" or
// "c:\windows\syswow64", ends with "\svchost.exe", contains "\windows\servicing", or begins with
// "system32\" or "syswow64\".
bool is_system_service_path(std::string_view path);

// The CompanyName of the first translation of the file's version resource; nothing when it has
// none or an empty one. A resource that cannot be read is the error "Failed to read version
// info from {path}".
base::Result<std::optional<std::string>, std::string> read_company_name(windows::Machine& machine,
                                                                        std::string_view path);

// The publisher of a service's executable: the company name of an existing regular file, after
// the path is cleaned of quotes and a leading "\??\". Nothing for a missing file, a folder, or
// one without a company name (a read failure is logged at DEBUG).
std::optional<std::string> read_service_publisher(windows::Machine& machine, std::string_view path);

}  // namespace pelmor::booster
