#pragma once

#include "features/optimizations/scripts/script_context.hpp"

namespace pelmor::optimizations::scripts {

// Deletes DiagTrack's trace files: the files directly in ProgramData's
// Microsoft\Diagnosis\ETLLogs\AutoLogger and ...\ShutdownLogger whose names begin with "diagtrack"
// in any case. Subfolders, links and junctions stay, and a folder that is a link or lies below one
// is left alone: the program runs elevated, and such a folder could lead anywhere. Each file is
// opened without following a link and deleted through that handle only when it is still the file
// in that folder. Nothing here fails: what cannot be listed or deleted stays.
void clean_diagtrack_etl_logs(ScriptContext& context);

}  // namespace pelmor::optimizations::scripts
