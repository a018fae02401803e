#include "features/updater/package/application_updater.hpp"

#include <charconv>
#include <map>
#include <utility>

#include "core/base/semantic_version.hpp"
#include "core/http/url.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "features/updater/package/minisign.hpp"

namespace pelmor::updater {
namespace {

base::Unexpected<core::AppError> updater_operation(std::string text) {
  return base::Unexpected(core::AppError::operation(std::move(text)));
}

std::string updater_replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string updater_http_text(const http::HttpError& error) { return error.message; }

std::string updater_status_text(int status) {
  const auto reason = http::reason_phrase(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

class ApplicationRelease final : public PendingUpdate {
 public:
  ApplicationRelease(ReleaseDescription release, std::shared_ptr<const ApplicationUpdaterParts> parts)
      : release_(std::move(release)), parts_(std::move(parts)) {}

  std::string version() const override { return release_.version; }
  std::optional<std::string> body() const override { return release_.notes; }
  std::optional<std::string> date() const override { return release_.date; }

  base::Result<void, core::AppError> download_update_package() const override {
    const UpdaterConfig& config = parts_->config;
    http::HttpClientOptions options;
    options.user_agent = updater_user_agent(config.current_version);
    auto client = parts_->make_client ? parts_->make_client(options)
                                      : http::make_http_client(options);
    if (!client) return updater_operation(updater_http_text(client.error()));

    http::HttpRequest request;
    request.url = release_.url;
    request.headers = config.headers;
    if (!request.headers.contains("Accept")) {
      request.headers.add("Accept", "application/octet-stream");
    }
    request.total_timeout = config.timeout;
    request.proxy = config.proxy ? http::Proxy::via(*config.proxy) : http::Proxy::direct();
    request.max_body_bytes = kPackageLimit;

    // The client hands over each chunk as it arrives but the headers only with the whole
    // answer, so the chunk lengths are kept and logged once the expected size is known.
    std::vector<std::size_t> chunks;
    request.on_body_chunk = [&chunks](std::string_view chunk) { chunks.push_back(chunk.size()); };
    auto response = (*client)->send(request);
    if (!response) {
      if (response.error().kind == http::HttpErrorKind::kBodyTooLarge) {
        return updater_operation("Download request failed: package too large");
      }
      return updater_operation(updater_http_text(response.error()));
    }
    if (response->status < 200 || response->status > 299) {
      return updater_operation("Download request failed with status: " +
                               updater_status_text(response->status));
    }
    std::optional<std::uint64_t> expected;
    if (const auto length = response->headers.find("Content-Length")) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size()) expected = value;
    }
    const std::string expected_text =
        expected ? "Some(" + std::to_string(*expected) + ")" : std::string("None");
    for (const std::size_t chunk : chunks) {
      PELMOR_LOG_DEBUG(kServiceTarget, "Download progress: {} / {}", chunk, expected_text);
    }
    PELMOR_LOG_INFO(kServiceTarget, "Update download completed, installing...");
    if (response->body.size() > kPackageLimit) {
      return updater_operation("Download request failed: package too large");
    }
    if (auto verified =
            minisign::verify_package(config.public_key, release_.signature, response->body);
        !verified) {
      return updater_operation(verified.error());
    }
    if (!parts_->installer) return updater_operation("No installer is available on this system");
    if (auto launched = parts_->installer->launch(response->body); !launched) {
      return updater_operation(launched.error());
    }
    if (parts_->request_exit) parts_->request_exit();
    return {};
  }

 private:
  ReleaseDescription release_;
  std::shared_ptr<const ApplicationUpdaterParts> parts_;
};

class ApplicationUpdateSource final : public UpdateSource {
 public:
  explicit ApplicationUpdateSource(ApplicationUpdaterParts parts)
      : parts_(std::make_shared<const ApplicationUpdaterParts>(std::move(parts))) {}

  CheckResult check() const override {
    const auto running = base::parse_semantic_version(parts_->config.current_version);
    if (!running) {
      return updater_operation("Failed to get updater: the running version " +
                               parts_->config.current_version + " is not a semantic version");
    }
    return fetch(parts_->config.endpoints, "Failed to check for updates: ",
                 [&running](const ReleaseDescription& release) {
                   const auto offered = base::parse_semantic_version(release.version);
                   return offered && base::compare_precedence(*offered, *running) > 0;
                 });
  }

  CheckResult check_rollback(const std::string& version,
                             const std::vector<std::string>& endpoints) const override {
    std::vector<std::string> chosen = parts_->config.endpoints;
    if (!endpoints.empty()) {
      for (const std::string& endpoint : endpoints) {
        if (auto checked = checked_endpoint_url(endpoint); !checked) {
          return updater_operation("Invalid rollback endpoints: " + checked.error());
        }
      }
      chosen = endpoints;
    }
    return fetch(chosen, "Rollback check failed: ", [&version](const ReleaseDescription& release) {
      return release.version == version;
    });
  }

 private:
  template <class Accept>
  CheckResult fetch(const std::vector<std::string>& endpoints, std::string_view prefix,
                    const Accept& accept) const {
    const UpdaterConfig& config = parts_->config;
    if (endpoints.empty()) return updater_operation("Failed to get updater: no endpoints");
    http::HttpClientOptions options;
    options.user_agent = updater_user_agent(config.current_version);
    auto client = parts_->make_client ? parts_->make_client(options)
                                      : http::make_http_client(options);
    if (!client) return updater_operation("Failed to get updater: " + client.error().message);
    std::string last_error = "no endpoint answered";
    for (const std::string& endpoint : endpoints) {
      std::string url = updater_replace_all(endpoint, "{{current_version}}", config.current_version);
      url = updater_replace_all(std::move(url), "{{target}}", "windows");
      url = updater_replace_all(std::move(url), "{{arch}}", "x86_64");
      http::HttpRequest request;
      request.url = url;
      request.headers = config.headers;
      if (!request.headers.contains("Accept")) request.headers.add("Accept", "application/json");
      request.total_timeout = config.timeout;
      request.proxy = config.proxy ? http::Proxy::via(*config.proxy) : http::Proxy::direct();
      request.max_body_bytes = kDescriptionLimit;
      auto response = (*client)->send(request);
      if (!response) {
        last_error = response.error().kind == http::HttpErrorKind::kBodyTooLarge
                         ? "update description too large"
                         : updater_http_text(response.error());
        PELMOR_LOG_DEBUG(kServiceTarget, "Update endpoint failed", log::field("url", url),
                         log::field("error", last_error));
        continue;
      }
      if (response->status == 204) return std::optional<PendingHandle>();
      if (response->status < 200 || response->status > 299) {
        last_error = "the update endpoint answered " + updater_status_text(response->status);
        continue;
      }
      auto release = read_update_description(response->body);
      if (!release) return updater_operation(std::string(prefix) + release.error());
      if (auto checked = checked_endpoint_url(release->url); !checked) {
        return updater_operation(std::string(prefix) + checked.error());
      }
      if (!accept(*release)) return std::optional<PendingHandle>();
      return std::optional<PendingHandle>(
          std::make_shared<const ApplicationRelease>(std::move(*release), parts_));
    }
    return updater_operation(std::string(prefix) + last_error);
  }

  std::shared_ptr<const ApplicationUpdaterParts> parts_;
};

}  // namespace

std::string updater_user_agent(std::string_view version) {
  return std::string(kUpdaterProduct) + "/" + std::string(version);
}

base::Result<std::string, std::string> checked_endpoint_url(std::string_view text) {
  auto url = http::parse_url(text);
  if (!url) return base::Unexpected("Invalid endpoint URL: " + url.error());
  if (url->scheme != "https" && !(url->scheme == "http" && http::is_loopback_host(url->host))) {
    return base::Unexpected("Invalid endpoint URL: " + std::string(text) +
                            " is neither https nor http to a loopback host");
  }
  return std::string(text);
}

std::shared_ptr<UpdateSource> make_application_update_source(ApplicationUpdaterParts parts) {
  return std::make_shared<ApplicationUpdateSource>(std::move(parts));
}

}  // namespace pelmor::updater
