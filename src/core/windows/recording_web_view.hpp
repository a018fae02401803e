#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/windows/shell.hpp"

namespace pelmor::windows {

// A window's web view that keeps what it is asked to do: the scripts, the events and the settings.
// Both shells give their windows one until the program hosts a real web view.
class RecordingWebView final : public WebViewHost {
 public:
  struct Delivered {
    std::string name;
    std::string payload;
    friend bool operator==(const Delivered&, const Delivered&) = default;
  };

  ShellResult evaluate_script(std::string_view script) override;
  ShellResult with_settings(const std::function<void(WebViewSettings&)>& job) override;
  ShellResult deliver_event(std::string_view name, std::string_view payload) override;

  std::vector<std::string> scripts() const;
  std::vector<Delivered> events() const;
  WebViewSettings settings() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
  std::vector<Delivered> events_;
  WebViewSettings settings_;
};

}  // namespace pelmor::windows
