#include "features/uninstaller/applications/uwp/manifest.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/text/xml_reader.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kManifestLogTarget = "pelmor::uninstaller::applications::uwp::scanner";

bool manifest_is_logo_attribute(std::string_view local) {
  return std::any_of(std::begin(kManifestLogoAttributes), std::end(kManifestLogoAttributes),
                     [&](std::string_view known) {
                       return base::equals_ignoring_ascii_case(known, local);
                     });
}

bool manifest_named(std::string_view name, std::string_view wanted) {
  return base::equals_ignoring_ascii_case(text::xml_local_name(name), wanted);
}

}  // namespace

std::optional<std::string> normalize_logo_reference(std::string_view reference) {
  std::string_view text = base::trim_white_space(reference);
  if (text.empty() || text.starts_with("ms-resource:")) return std::nullopt;
  for (std::string_view prefix : {"ms-appx:///", "ms-appx://", "ms-appx:"}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::string normalized(text);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  // Package content names files of the package only: no root, drive, stream or parent.
  if (normalized.front() == '/' || normalized.find(':') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    const std::size_t end = std::min(normalized.find('/', start), normalized.size());
    if (std::string_view(normalized).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return normalized;
}

void add_logo_candidate(LogoCandidates& candidates, std::string_view reference) {
  auto normalized = normalize_logo_reference(reference);
  if (!normalized) return;
  for (const std::string& kept : candidates.list) {
    if (kept.size() == normalized->size() && base::equals_ignoring_ascii_case(kept, *normalized)) {
      return;
    }
  }
  candidates.list.push_back(std::move(*normalized));
}

std::vector<std::string> read_manifest_logo_candidates(std::string_view manifest) {
  LogoCandidates candidates;
  text::XmlReader reader(manifest);
  bool in_logo = false;
  for (;;) {
    if (candidates.list.size() >= kMaxManifestLogoCandidates) {
      PELMOR_LOG_DEBUG(kManifestLogTarget,
                       "AppxManifest.xml names too many logos; the rest is not read",
                       log::field("count", static_cast<std::int64_t>(candidates.list.size())));
      break;
    }
    auto event = reader.next();
    if (!event) {
      PELMOR_LOG_DEBUG(kManifestLogTarget, "Failed to parse AppxManifest.xml",
                       log::field("error", event.error().display()));
      break;
    }
    using Kind = text::XmlEvent::Kind;
    if (event->kind == Kind::kEndOfDocument) break;
    if ((event->kind == Kind::kStart || event->kind == Kind::kEmpty) &&
        manifest_named(event->text, "VisualElements")) {
      text::XmlAttributeReader attributes(event->attributes);
      while (candidates.list.size() < kMaxManifestLogoCandidates) {
        auto attribute = attributes.next();
        if (!attribute) {
          PELMOR_LOG_DEBUG(kManifestLogTarget, "Failed to parse AppxManifest.xml attribute",
                           log::field("error", attribute.error().display()));
          continue;
        }
        if (!*attribute) break;
        if (!manifest_is_logo_attribute(text::xml_local_name((*attribute)->name))) continue;
        if (auto value = text::xml_unescape((*attribute)->raw_value)) {
          add_logo_candidate(candidates, *value);
        }
      }
      continue;
    }
    if (event->kind == Kind::kStart && manifest_named(event->text, "Logo")) {
      in_logo = true;
    } else if (event->kind == Kind::kEnd && manifest_named(event->text, "Logo")) {
      in_logo = false;
    } else if (event->kind == Kind::kText && in_logo) {
      if (auto value = text::xml_unescape(event->text)) add_logo_candidate(candidates, *value);
    }
  }
  return std::move(candidates.list);
}

std::vector<std::string> logo_file_tries(std::string_view reference) {
  auto normalized = normalize_logo_reference(reference);
  if (!normalized) return {};
  const std::string lowered = base::ascii_lowered(*normalized);
  if (lowered.find(".scale-") != std::string::npos ||
      lowered.find(".targetsize-") != std::string::npos) {
    return {*normalized};
  }
  std::string_view base = *normalized;
  if (base.ends_with(".png")) base.remove_suffix(4);
  std::vector<std::string> tries;
  tries.reserve(std::size(kLogoVariantSuffixes) + 1);
  for (std::string_view suffix : kLogoVariantSuffixes) {
    tries.push_back(std::string(base) + std::string(suffix));
  }
  tries.push_back(std::move(*normalized));
  return tries;
}

std::vector<std::string> default_logo_references() {
  std::vector<std::string> references;
  references.reserve(2 * std::size(kDefaultLogoBases));
  for (std::string_view base : kDefaultLogoBases) {
    references.push_back(std::string(base) + ".png");
    std::string_view rest = base;
    while (rest.starts_with("Assets/")) rest.remove_prefix(7);
    while (rest.starts_with("Images/")) rest.remove_prefix(7);
    references.push_back("en-us/" + std::string(rest) + ".png");
  }
  return references;
}

}  // namespace pelmor::uninstaller
