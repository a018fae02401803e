#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace pelmor::json {
namespace {

struct Target {
  std::string id;
  std::string name;
  std::optional<std::string> publisher;
  static auto json_record() {
    using R = Target;
    return json::record("SoftwareTarget", json::required("id", &R::id),
                        json::required("name", &R::name),
                        json::nullable("publisher", &R::publisher));
  }
};

TEST(Smoke, RoundTrip) {
  auto t = from_text<Target>(R"({"id":"a","name":"b"})");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*to_text(*t), R"({"id":"a","name":"b","publisher":null})");
}

}  // namespace
}  // namespace pelmor::json
