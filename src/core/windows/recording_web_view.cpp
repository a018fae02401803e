#include "core/windows/recording_web_view.hpp"

namespace pelmor::windows {

ShellResult RecordingWebView::evaluate_script(std::string_view script) {
  std::lock_guard lock(mutex_);
  scripts_.emplace_back(script);
  return {};
}

ShellResult RecordingWebView::with_settings(const std::function<void(WebViewSettings&)>& job) {
  WebViewSettings settings = this->settings();
  job(settings);
  std::lock_guard lock(mutex_);
  settings_ = settings;
  return {};
}

ShellResult RecordingWebView::deliver_event(std::string_view name, std::string_view payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::string(payload)});
  return {};
}

std::vector<std::string> RecordingWebView::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<RecordingWebView::Delivered> RecordingWebView::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

WebViewSettings RecordingWebView::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

}  // namespace pelmor::windows
