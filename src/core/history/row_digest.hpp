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

}  // namespace pelmor::history
