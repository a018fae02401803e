#pragma once

#include <string_view>

// The statements of the history database, shared by the store and the benchmark that measures
// the store against plain SQLite calls.
namespace pelmor::history::statements {

// The schema, made on every open; both statements do nothing when their object exists. The
// text is kept as SQLite stores it in existing files.
inline constexpr std::string_view kSchema =
    "\n"
    "            CREATE TABLE IF NOT EXISTS history_entries (\n"
    "                filename TEXT NOT NULL,\n"
    "                entry_id TEXT NOT NULL,\n"
    "                created_at INTEGER NOT NULL,\n"
    "                payload TEXT NOT NULL,\n"
    "                PRIMARY KEY(filename, entry_id)\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_history_entries_filename_created_at\n"
    "                ON history_entries(filename, created_at DESC);\n"
    "            ";

// Newest first; rows of one second in the order they were written, which is the order of
// the index, so nothing is sorted.
inline constexpr std::string_view kList =
    "SELECT entry_id, payload FROM history_entries WHERE filename = ?1 "
    "ORDER BY created_at DESC, rowid ASC";

// The ids of a group's rows, in the order of the primary key.
inline constexpr std::string_view kListIds =
    "SELECT entry_id FROM history_entries WHERE filename = ?1";

inline constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO history_entries (filename, entry_id, created_at, payload)\n"
    "                 VALUES (?1, ?2, ?3, ?4)";

inline constexpr std::string_view kLookup =
    "SELECT payload FROM history_entries\n"
    "                     WHERE filename = ?1 AND entry_id = ?2\n"
    "                     LIMIT 1";

// Pruning a group to its newest N rows: count its rows, then, while it holds more than N,
// delete up to ?2 of its oldest, the earliest written of its oldest second first. Each delete
// takes the rows of one second only: the index holds them in the order they were written, so
// neither statement sorts, and an append to a full group costs one index walk for the count
// and a few index probes for the delete whatever the size of the group. ("newest" orders by
// the creation time, then by the row id: of rows of one second the latest written is the
// newest, so the row an append has just written survives its own prune.)
inline constexpr std::string_view kCount =
    "SELECT count(*) FROM history_entries WHERE filename = ?1";

inline constexpr std::string_view kDeleteOldest =
    "DELETE FROM history_entries\n"
    "                 WHERE rowid IN (\n"
    "                    SELECT rowid\n"
    "                    FROM history_entries\n"
    "                    WHERE filename = ?1 AND created_at = (\n"
    "                       SELECT min(created_at) FROM history_entries WHERE filename = ?1\n"
    "                    )\n"
    "                    ORDER BY rowid ASC\n"
    "                    LIMIT ?2\n"
    "                 )";

inline constexpr std::string_view kBegin = "BEGIN IMMEDIATE";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";

}  // namespace pelmor::history::statements
