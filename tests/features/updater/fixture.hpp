#pragma once

// An application updater against a loopback server: the description at
// "/windows/latest/exe.json", packages under "/packages/", signed with a key the test made, and an
// installer that records what it was handed.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/testing/loopback_server.hpp"
#include "features/updater/package/application_updater.hpp"
#include "signing.hpp"

namespace pelmor::updater::testing {

using http::testing::LoopbackServer;
using http::testing::ScriptedResponse;

class RecordingInstaller final : public PackageInstaller {
 public:
  base::Result<void, std::string> launch(std::string_view package) override {
    std::lock_guard lock(mutex);
    launches.emplace_back(package);
    if (fail) return base::Unexpected(std::string("installer refused"));
    return {};
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return launches;
  }
  std::mutex mutex;
  std::vector<std::string> launches;
  bool fail = false;
};

inline constexpr std::string_view kDescriptionPath = "/windows/latest/exe.json";

struct UpdaterFixture : ::testing::Test {
  void SetUp() override {
    auto started = LoopbackServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // The description of `version` whose package at /packages/<file> is `package`, signed.
  void offer(std::string version, std::string package, std::string file = "setup.exe",
             std::string extra = {}) {
    const std::string url = server->url("/packages/" + file);
    server->route(std::string(kDescriptionPath),
                  ScriptedResponse::text(200, R"({"version":")" + version +
                                                  R"(","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","url":")" +
                                                  url + R"(","signature":")" + key.sign(package) +
                                                  R"(")" + extra + "}"));
    ScriptedResponse body;
    body.body = package;
    server->route("/packages/" + file, std::move(body));
  }

  std::shared_ptr<UpdateSource> source(std::string current = "1.0.0") {
    ApplicationUpdaterParts parts;
    parts.config.endpoints = {server->url(std::string(kDescriptionPath))};
    parts.config.public_key = key.setting();
    parts.config.headers = headers;
    parts.config.current_version = std::move(current);
    parts.config.timeout = std::chrono::seconds(20);
    parts.installer = machine_installer ? machine_installer : installer;
    parts.request_exit = [this] { ++exits; };
    return make_application_update_source(std::move(parts));
  }

  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) count += request.target == path;
    return count;
  }

  TestKey key = TestKey::make();
  std::unique_ptr<LoopbackServer> server;
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  // The installer over a machine instead of the recording one, when set.
  std::shared_ptr<PackageInstaller> machine_installer;
  http::HttpHeaders headers;
  std::atomic<int> exits{0};
};

}  // namespace pelmor::updater::testing
