#include "features/updater/package/readers.hpp"

#include <map>
#include <utility>

#include "core/base/rfc3339.hpp"
#include "core/json/json.hpp"

namespace pelmor::updater {
namespace {

struct DescriptionPlatform {
  std::optional<std::string> url;
  std::optional<std::string> signature;
  static auto json_record() {
    using R = DescriptionPlatform;
    return json::record("DescriptionPlatform", json::nullable("url", &R::url),
                        json::nullable("signature", &R::signature));
  }
};

struct DescriptionDocument {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<std::map<std::string, DescriptionPlatform>> platforms;
  static auto json_record() {
    using R = DescriptionDocument;
    return json::record("DescriptionDocument", json::required("version", &R::version),
                        json::nullable("notes", &R::notes),
                        json::nullable("pub_date", &R::pub_date), json::nullable("url", &R::url),
                        json::nullable("signature", &R::signature),
                        json::nullable("platforms", &R::platforms));
  }
};

bool readers_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

base::Result<std::string, std::string> format_update_date(std::string_view text) {
  if (!base::parse_rfc3339(text)) return base::Unexpected("invalid pub_date " + std::string(text));
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM), already known to be well formed.
  const std::string_view day = text.substr(0, 10);
  const std::string_view hour = text.substr(11, 2);
  const std::string_view minute_second = text.substr(14, 5);
  std::string_view rest = text.substr(19);
  std::string fraction;
  if (!rest.empty() && rest.front() == '.') {
    std::size_t end = 1;
    while (end < rest.size() && readers_digits(rest.substr(end, 1))) ++end;
    fraction = std::string(rest.substr(1, end - 1));
    rest.remove_prefix(end);
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  std::string offset = "+00:00:00";
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    offset = std::string(rest.substr(0, 6)) + ":00";
  }
  const int hour_number = (hour[0] - '0') * 10 + (hour[1] - '0');
  return std::string(day) + " " + std::to_string(hour_number) + ":" + std::string(minute_second) +
         "." + fraction + " " + offset;
}

base::Result<ReleaseDescription, std::string> read_update_description(std::string_view text) {
  auto document = json::from_text<DescriptionDocument>(text);
  if (!document) return base::Unexpected("invalid update description: " + document.error().message);
  ReleaseDescription release;
  release.version = document->version;
  release.notes = document->notes;
  if (document->pub_date) {
    auto date = format_update_date(*document->pub_date);
    if (!date) return base::Unexpected(std::move(date.error()));
    release.date = std::move(*date);
  }
  std::optional<std::string> url = document->url;
  std::optional<std::string> signature = document->signature;
  if (!url && document->platforms) {
    if (const auto found = document->platforms->find(std::string(kPlatformKey));
        found != document->platforms->end()) {
      url = found->second.url;
      signature = found->second.signature;
    }
  }
  if (!url) return base::Unexpected(std::string("the `url` field was not set on the updater response"));
  if (!signature) {
    return base::Unexpected(
        std::string("the `signature` field was not set on the updater response"));
  }
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

base::Result<EmergencyUpdatePolicy, std::string> read_policy_document(std::string_view text) {
  if (text.size() > kDocumentLimit) return base::Unexpected(std::string("the policy is larger than 1 MiB"));
  auto policy = json::from_text<EmergencyUpdatePolicy>(text);
  if (!policy) return base::Unexpected(std::move(policy.error().message));
  return std::move(*policy);
}

}  // namespace pelmor::updater
