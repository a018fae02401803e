#pragma once

#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "features/optimizations/scripts/script_context.hpp"

// Restore hooks of the scripts whose apply cannot be undone by applying the other direction:
// core_isolation clears the security scenarios and LSA protection when it switches off, and
// optimize_ntfs lets fsutil write the NTFS behaviours. Before a change the hook captures every
// value the apply writes, as an object from "key path\value name" (below HKLM) to the DWORD or
// null for a missing value; the restore writes them back, null deleting.
namespace pelmor::optimizations::scripts {

using CaptureResult = base::Result<std::optional<json::Value>, std::string>;
using CaptureFunction = CaptureResult (*)(ScriptContext&);
using RestoreFunction = ApplyResult (*)(ScriptContext&, const json::Value&);

// A value that cannot be read as a DWORD is the capture's failure.
CaptureResult capture_core_isolation(ScriptContext& context);
// Writes the values back, then runs bcdedit with Auto when the restored
// "EnableVirtualizationBasedSecurity" is 1, else Off. A payload that is not exactly the captured
// members with DWORDs or nulls is "Restore data of core_isolation is not valid", writing nothing.
ApplyResult restore_core_isolation(ScriptContext& context, const json::Value& payload);

CaptureResult capture_optimize_ntfs(ScriptContext& context);
ApplyResult restore_optimize_ntfs(ScriptContext& context, const json::Value& payload);

}  // namespace pelmor::optimizations::scripts
