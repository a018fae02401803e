#pragma once

#include <string>
#include <string_view>

// The digest that binds a stored history row to what the program wrote: the revert of an entry
// compares the row it reads with a record only an elevated process can write.
namespace pelmor::history {

// BLAKE2b-256 of the row's canonical bytes, as 64 lower-case hexadecimal digits. The bytes are a
// fixed prefix naming this use, then the kind of the row ("booster", "optimizer"), its entry id
// and its payload as the store writes it (payload_text), each as its length in decimal, a colon
// and the text itself, so no two rows share their bytes.
std::string history_row_digest(std::string_view kind, std::string_view entry_id,
                               std::string_view payload_text);

// The same digest for a state file of the program (performance mode's active state, the uninstall
// workflow, the autostart switch): a prefix of its own, then the state's record name and its text,
// each as its length, a colon and the text, so no state and no history row share their bytes.
std::string bound_state_digest(std::string_view name, std::string_view text);

}  // namespace pelmor::history
