// The analytics service's flags endpoint: the project key checked, the request recorded (as
// every request is) and the distinct id's scripted answer given.
#include "tools/service_double/service_double.hpp"

namespace pelmor::service_double {
namespace {

constexpr std::string_view kFlagsPath = "/flags/";
constexpr std::string_view kFlagsTarget = "/flags/?v=2";

// Nothing for a body that is not an object, a missing key or a value that is not text, so a
// numeric distinct_id counts as missing.
std::optional<std::string> flags_text_member(const json::Value& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void ServiceDouble::set_flags_project_key(std::string key) {
  std::lock_guard lock(mutex_);
  flags_project_key_ = std::move(key);
}

// A second answer for the same id replaces the first. The text is stored as given and sent back
// unparsed as the reply body.
void ServiceDouble::set_flags_answer(std::string distinct_id, std::string json_text) {
  std::lock_guard lock(mutex_);
  flags_answers_.insert_or_assign(std::move(distinct_id), std::move(json_text));
}

void ServiceDouble::add_flags_routes() {
  add_route("POST", std::string(kFlagsPath), [](const RecordedRequest& request, ServiceDouble& self) {
    // The route is registered by path alone, so the version is checked here against the whole
    // target: "/flags/?v=2&x=1" gets 400 too.
    if (request.target != kFlagsTarget) {
      return Reply{400, R"({"type":"validation_error","detail":"Unsupported flags version"})"};
    }
    auto parsed = json::parse_value(request.body);
    // A body that does not parse becomes null, in which no member is found, so it ends in the 401
    // below.
    const json::Value body = parsed ? std::move(*parsed) : json::Value();
    const std::optional<std::string> key = flags_text_member(body, "api_key");
    const std::optional<std::string> distinct_id = flags_text_member(body, "distinct_id");
    std::lock_guard lock(self.mutex_);
    // With no project key set, every request is refused. The key is checked before the id, so a
    // request lacking both gets 401, not 400.
    if (!key || self.flags_project_key_.empty() || *key != self.flags_project_key_) {
      return Reply{401, R"({"type":"authentication_error","code":"invalid_api_key",)"
                        R"("detail":"Project API key invalid."})"};
    }
    if (!distinct_id) {
      return Reply{400, R"({"type":"validation_error","detail":"distinct_id is required"})"};
    }
    const auto answer = self.flags_answers_.find(*distinct_id);
    if (answer == self.flags_answers_.end()) {
      // An id without a scripted answer still succeeds, with an empty set of flags.
      return Reply{200, R"({"flags":{},"errorsWhileComputingFlags":false})"};
    }
    return Reply{200, answer->second};
  });
}

}  // namespace pelmor::service_double
