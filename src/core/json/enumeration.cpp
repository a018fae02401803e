/*
 * Takes apart the JSON forms of an enumeration before a variant is chosen. A reader splits the
 * input into a name and optional content, looks up the name's position among the declared
 * variants, and reports an unknown name at the spot where that name stands. The names are views
 * into the input, which has to outlive them.
 */
#include "core/json/enumeration.hpp"

#include <algorithm>

namespace pelmor::json::detail {

Result<ExternalTag> split_external(const Input& in) {
  switch (in.kind()) {
    case Kind::kString:
      return ExternalTag{in.string(), in.spot(), std::nullopt};
    case Kind::kObject: {
      // Both {} and {"A": 1, "B": 2} fail here, so the walk below sees a single member and sets
      // tag once.
      if (in.size() != 1) return fail(in.error(invalid_value("map", "map with a single key")));
      ExternalTag tag;
      (void)in.each_member([&](std::string_view key, const Input& value, const Spot& at) -> Status {
        tag = ExternalTag{key, at, value};
        return {};
      });
      return tag;
    }
    default:
      return fail(in.invalid_type("string or map"));
  }
}

Result<TaggedParts> split_tagged(const Input& in, std::string_view tag_key,
                                 std::string_view content_key) {
  std::optional<Input> tag;
  std::optional<Input> content;
  Status status =
      in.each_member([&](std::string_view key, const Input& value, const Spot& at) -> Status {
        std::optional<Input>* slot = nullptr;
        // An empty content_key switches the content branch off, so even a member named "" is
        // skipped like other unrelated members.
        if (key == tag_key) {
          slot = &tag;
        } else if (!content_key.empty() && key == content_key) {
          slot = &content;
        } else {
          return {};
        }
        // The second occurrence is the one reported, even when both values are equal.
        if (*slot) return fail(at.error(duplicate_field(key)));
        *slot = value;
        return {};
      });
  if (!status) return fail(std::move(status.error()));
  // A missing tag is reported for the whole object, a tag of the wrong kind at the tag's own
  // value.
  if (!tag) return fail(in.error(missing_field(tag_key)));
  if (tag->kind() != Kind::kString) return fail(tag->invalid_type("variant identifier"));
  return TaggedParts{*tag, content};
}

std::optional<std::size_t> find_name(const std::vector<std::string_view>& names,
                                     std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

Error unknown_variant_at(const Spot& spot, std::string_view name,
                         const std::vector<std::string_view>& names) {
  return spot.error(unknown_variant(name, names));
}

}  // namespace pelmor::json::detail
