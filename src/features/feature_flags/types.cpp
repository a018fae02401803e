/*
 * Turns the analytics service's answer into a map of flag values, and such a map into a snapshot
 * with one on/off entry per table key. parse_flags_answer checks the size, the JSON and repeated
 * keys, then tries the current shape and after it the legacy one; both yield the same FlagValues,
 * so build_feature_flags_snapshot need not know which was sent. Keys outside the table survive
 * parsing and are dropped only when the snapshot is built, which is also where a variant's name
 * shrinks to a plain "on". The functions share no mutable state, and failures travel back as text.
 */
#include "features/feature_flags/types.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/account/records.hpp"
#include "core/base/rfc3339.hpp"

namespace pelmor::feature_flags {
namespace {

using base::Unexpected;

// A key written twice in any object of the answer, searched depth first.
std::optional<std::string> types_repeated_key(const json::Content& content) {
  if (content.kind == json::Kind::kObject) {
    std::set<std::string_view> seen;
    for (const json::Member& member : content.members) {
      // The views in `seen` point into the parsed tree, which outlives the call. A member's key is
      // tested before its value is entered, so {"a": {"b": 1, "b": 2}, "a": 3} reports `b`, met
      // before the second `a`. The set belongs to one object: the same key in two different
      // objects is no repeat.
      if (!seen.insert(member.key).second) return member.key;
      if (auto inner = types_repeated_key(member.value)) return inner;
    }
  } else if (content.kind == json::Kind::kArray) {
    for (const json::Content& element : content.elements) {
      if (auto inner = types_repeated_key(element)) return inner;
    }
  }
  return std::nullopt;
}

// Returns a pointer into the tree, valid only while the parsed document lives, or null when the
// key is absent. It takes the first match, which is the sole one because parse_flags_answer
// refuses repeated keys beforehand.
const json::Content* types_member(const json::Content& object, std::string_view key) {
  for (const json::Member& member : object.members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::string_view types_kind_name(json::Kind kind) {
  switch (kind) {
    case json::Kind::kNull:
      return "null";
    case json::Kind::kBool:
      return "a boolean";
    case json::Kind::kNegative:
    case json::Kind::kUnsigned:
    case json::Kind::kFloat:
      return "a number";
    case json::Kind::kString:
      return "a string";
    case json::Kind::kArray:
      return "an array";
    case json::Kind::kObject:
      return "an object";
    // Shares the return after the switch, which also gives a value outside the enumeration a name.
    case json::Kind::kBytes:
      break;
  }
  return "bytes";
}

// A number under `flags` reads "invalid type: a number at `flags`, expected an object". Callers
// put the backticks into `where` themselves.
std::string types_wrong(std::string_view where, json::Kind got, std::string_view expected) {
  return "invalid type: " + std::string(types_kind_name(got)) + " at " + std::string(where) +
         ", expected " + std::string(expected);
}

// {"flags": {key: {"key": text, "enabled": bool, "variant": text or null, ...}},
//  "errorsWhileComputingFlags": bool}
base::Result<FlagValues, std::string> types_current_shape(const json::Content& root) {
  const json::Content* flags = types_member(root, "flags");
  if (!flags) return Unexpected(std::string("missing field `flags`"));
  if (flags->kind != json::Kind::kObject) return Unexpected(types_wrong("`flags`", flags->kind, "an object"));
  // Checked for its type only: a true value here does not refuse the answer or mark the flags.
  // Absent and null are both accepted.
  if (const json::Content* errors = types_member(root, "errorsWhileComputingFlags");
      errors && errors->kind != json::Kind::kBool && errors->kind != json::Kind::kNull) {
    return Unexpected(types_wrong("`errorsWhileComputingFlags`", errors->kind, "a boolean"));
  }
  FlagValues values;
  // One malformed flag refuses the whole answer, even when its key is not in the table, so a
  // caller never gets a partly read map.
  for (const json::Member& entry : flags->members) {
    const std::string where = "flag `" + entry.key + "`";
    if (entry.value.kind != json::Kind::kObject) {
      return Unexpected(types_wrong(where, entry.value.kind, "an object"));
    }
    const json::Content* key = types_member(entry.value, "key");
    if (!key) return Unexpected("missing field `key` in " + where);
    if (key->kind != json::Kind::kString) return Unexpected(types_wrong(where + " `key`", key->kind, "a string"));
    const json::Content* enabled = types_member(entry.value, "enabled");
    if (!enabled) return Unexpected("missing field `enabled` in " + where);
    if (enabled->kind != json::Kind::kBool) {
      return Unexpected(types_wrong(where + " `enabled`", enabled->kind, "a boolean"));
    }
    const json::Content* variant = types_member(entry.value, "variant");
    if (variant && variant->kind != json::Kind::kString && variant->kind != json::Kind::kNull) {
      return Unexpected(types_wrong(where + " `variant`", variant->kind, "a string or null"));
    }
    // Neither member's content is used; they are looked at only so that a wrong type refuses this
    // shape.
    for (std::string_view detail : {"reason", "metadata"}) {
      const json::Content* found = types_member(entry.value, detail);
      if (found && found->kind != json::Kind::kObject && found->kind != json::Kind::kNull) {
        return Unexpected(types_wrong(where + " `" + std::string(detail) + "`", found->kind,
                                      "an object or null"));
      }
    }
    // The flag is named by its key in `flags`, not by its `key` member.
    if (!enabled->boolean) {
      // `enabled` outranks the variant: {"enabled": false, "variant": "b"} is stored as false,
      // since storing the text "b" would make the flag count as on.
      values.insert_or_assign(entry.key, FlagValue(false));
    } else if (variant && variant->kind == json::Kind::kString) {
      values.insert_or_assign(entry.key, FlagValue(variant->string));
    } else {
      values.insert_or_assign(entry.key, FlagValue(true));
    }
  }
  return values;
}

// {"featureFlags": {key: bool or text}, "featureFlagPayloads": {...}, "errors": ...}
base::Result<FlagValues, std::string> types_legacy_shape(const json::Content& root) {
  const json::Content* flags = types_member(root, "featureFlags");
  if (!flags) return Unexpected(std::string("missing field `featureFlags`"));
  if (flags->kind != json::Kind::kObject) {
    return Unexpected(types_wrong("`featureFlags`", flags->kind, "an object"));
  }
  // Payloads are type-checked and then ignored; the flag values come from `featureFlags` alone.
  if (const json::Content* payloads = types_member(root, "featureFlagPayloads");
      payloads && payloads->kind != json::Kind::kObject && payloads->kind != json::Kind::kNull) {
    return Unexpected(types_wrong("`featureFlagPayloads`", payloads->kind, "an object"));
  }
  FlagValues values;
  for (const json::Member& entry : flags->members) {
    if (entry.value.kind == json::Kind::kBool) {
      values.insert_or_assign(entry.key, FlagValue(entry.value.boolean));
    } else if (entry.value.kind == json::Kind::kString) {
      // Any text is kept as a variant's name, so even "false" in quotes later counts as on. Null
      // is not accepted as a value in this shape.
      values.insert_or_assign(entry.key, FlagValue(entry.value.string));
    } else {
      return Unexpected(types_wrong("flag `" + entry.key + "`", entry.value.kind,
                                    "a boolean or a string"));
    }
  }
  return values;
}

bool types_counts_as_on(const FlagValue& value) {
  if (const bool* on = std::get_if<bool>(&value)) return *on;
  return true;  // a variant's name, even the empty one
}

}  // namespace

bool is_feature_flag_key(std::string_view key) {
  // Whole keys are compared, case included: `booster` is found, `Booster` and `booster_` are not.
  return std::find(kFeatureFlagKeys.begin(), kFeatureFlagKeys.end(), key) != kFeatureFlagKeys.end();
}

std::string distinct_id_of(std::string_view user_id) { return "user:" + std::string(user_id); }

std::string format_refreshed_at(base::WallTime time) {
  const auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
  std::string text = base::format_rfc3339(nanos, base::TimePrecision::kShortest);
  // Only a trailing `Z` is rewritten, so a time ending in `00Z` ends in `00+00:00`; text with any
  // other ending, or none, passes through unchanged.
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

FeatureFlagsSnapshot build_feature_flags_snapshot(std::string user_id, std::string distinct_id,
                                                  const FlagValues& values, bool stale,
                                                  std::optional<std::string> error,
                                                  base::WallTime now) {
  FeatureFlagsSnapshot snapshot;
  snapshot.flags.reserve(kFeatureFlagKeys.size());
  for (std::string_view key : kFeatureFlagKeys) {
    // Driving the loop from the table fixes the entries: a key missing from `values` gets an entry
    // that is off, and an extra key is never looked at. With an empty map every entry is off.
    const auto found = values.find(key);
    snapshot.flags.push_back(
        FeatureFlagState{std::string(key), found != values.end() && types_counts_as_on(found->second)});
  }
  // The table is already in this order; sorting keeps the snapshot's order right even if a key is
  // added to the table out of place.
  std::sort(snapshot.flags.begin(), snapshot.flags.end(),
            [](const FeatureFlagState& a, const FeatureFlagState& b) { return a.name < b.name; });
  // Both ids are set here even when the text is empty, which keeps a built snapshot distinct from
  // the empty one that belongs to nobody.
  snapshot.user_id = std::move(user_id);
  snapshot.distinct_id = std::move(distinct_id);
  snapshot.last_refreshed_at = format_refreshed_at(now);
  snapshot.stale = stale;
  snapshot.error = std::move(error);
  return snapshot;
}

json::Value build_flags_person_properties(const account::User& user, std::string_view app_version) {
  json::Value properties = json::Value::object();
  properties["email"] = user.email;
  properties["username"] = user.username;
  properties["app_version"] = std::string(app_version);
  properties["beta_access"] = user.beta_access;
  properties["beta_participant"] = user.beta_participant;
  properties["roles"] = user.roles;
  properties["permissions"] = user.permissions;
  // An unknown value is left out rather than sent as null, so the request tells "not known" from
  // "false".
  if (user.email_verified) properties["email_verified"] = *user.email_verified;
  if (user.tier) properties["tier"] = *user.tier;
  return properties;
}

// Looks only at the entries, not at `stale` or `error`, so an outdated snapshot still answers. No
// keys give an empty list; a snapshot without entries gives back every key asked for.
std::vector<std::string> collect_missing_feature_flags(const std::vector<std::string>& keys,
                                                       const FeatureFlagsSnapshot& snapshot) {
  std::vector<std::string> missing;
  for (const std::string& key : keys) {
    const auto entry = std::find_if(snapshot.flags.begin(), snapshot.flags.end(),
                                    [&](const FeatureFlagState& flag) { return flag.name == key; });
    if (entry == snapshot.flags.end() || !entry->is_enabled) missing.push_back(key);
  }
  return missing;
}

base::Result<FlagValues, std::string> parse_flags_answer(std::string_view body) {
  // Tested before parsing, so an oversized body costs no parse. The limit is inclusive: 1048576
  // bytes are read, 1048577 are refused.
  if (body.size() > kMaxFlagsAnswerBytes) {
    return Unexpected("the answer is longer than " + std::to_string(kMaxFlagsAnswerBytes) +
                      " bytes");
  }
  auto document = json::parse_document(body);
  if (!document) return Unexpected(std::move(document.error().message));
  const json::Content& root = document->root;
  // Must come before the shape readers, which see just the first of two equal keys and would hide
  // the conflict. It covers the whole tree, including members that neither reader looks at.
  if (auto repeated = types_repeated_key(root)) {
    return Unexpected("duplicate key `" + *repeated + "`");
  }
  if (root.kind != json::Kind::kObject) {
    return Unexpected(types_wrong("the top level", root.kind, "an object"));
  }
  auto current = types_current_shape(root);
  if (current) return current;
  // Tried after any failure of the current shape, not just when `flags` is absent: {"flags": 3,
  // "featureFlags": {"booster": true}} still yields `booster` on.
  auto legacy = types_legacy_shape(root);
  if (legacy) return legacy;
  // The reason of the shape the answer meant to have.
  if (types_member(root, "flags") || !types_member(root, "featureFlags")) return current;
  return legacy;
}

json::TypeDescription feature_flags_snapshot_type_description(json::TypeCatalog& catalog) {
  return json::describe<FeatureFlagsSnapshot>(catalog);
}

}  // namespace pelmor::feature_flags
