#include "core/system_error.hpp"

#include <ostream>

#include "core/log/format.hpp"

namespace pelmor::core {
namespace {

// A text in double quotes with quotes and backslashes escaped, as the debug forms show it.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string PdhError::display() const { return fmt::format("{} (0x{:08X})", context, code); }

const std::string& GpuMetricsError::vendor() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.vendor; }, value_);
}

const std::string& GpuMetricsError::reason() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.reason; }, value_);
}

std::string GpuMetricsError::display() const {
  static constexpr const char* kMiddles[] = {" metrics unavailable: ",
                                             " metrics temporarily unavailable: ",
                                             " metrics backend fault: "};
  return vendor() + kMiddles[value_.index()] + reason();
}

std::string GpuMetricsError::debug() const {
  static constexpr const char* kNames[] = {"Unavailable", "Transient", "BackendFault"};
  return fmt::format("{} {{ vendor: {}, reason: {} }}", kNames[value_.index()], quoted(vendor()),
                     quoted(reason()));
}

const std::string& SystemError::text() const {
  static const std::string kNone;
  switch (kind()) {
    case Kind::kWindows:
      return std::get<0>(value_);
    case Kind::kMonitoring:
      return std::get<2>(value_);
    case Kind::kSystemInfo:
      return std::get<3>(value_);
    case Kind::kPdh:
    case Kind::kGpu:
      break;
  }
  return kNone;
}

std::string SystemError::display() const {
  switch (kind()) {
    case Kind::kWindows:
      return "Windows API Error: " + text();
    case Kind::kPdh:
      return "PDH Error: " + std::get<1>(value_).display();
    case Kind::kMonitoring:
      return "Monitoring Error: " + text();
    case Kind::kSystemInfo:
      return "System Info Error: " + text();
    case Kind::kGpu:
      return "GPU Error: " + std::get<4>(value_).display();
  }
  return {};
}

std::string SystemError::debug() const {
  switch (kind()) {
    case Kind::kWindows:
      return "Windows(" + quoted(text()) + ")";
    case Kind::kPdh: {
      const PdhError& pdh = std::get<1>(value_);
      return fmt::format("Pdh(PdhError {{ code: {}, context: {} }})", pdh.code,
                         quoted(pdh.context));
    }
    case Kind::kMonitoring:
      return "Monitoring(" + quoted(text()) + ")";
    case Kind::kSystemInfo:
      return "SystemInfo(" + quoted(text()) + ")";
    case Kind::kGpu:
      return "Gpu(" + std::get<4>(value_).debug() + ")";
  }
  return {};
}

json::Value SystemError::reply_value() const {
  if (kind() == Kind::kGpu) {
    const GpuMetricsError& gpu = std::get<4>(value_);
    static constexpr const char* kTypes[] = {"unavailable", "transient", "backendFault"};
    json::Value object = json::Value::object();
    object["type"] = kTypes[gpu.value().index()];
    object["vendor"] = gpu.vendor();
    object["reason"] = gpu.reason();
    return object;
  }
  return json::Value(display());
}

std::string SystemError::reply_body() const {
  if (kind() == Kind::kGpu) {
    auto text = json::to_text(std::get<4>(value_));
    if (text) return std::move(*text);
    return json::string_to_invoke_body(text.error().message);
  }
  return json::string_to_invoke_body(display());
}

std::ostream& operator<<(std::ostream& out, const SystemError& error) {
  return out << error.display();
}

}  // namespace pelmor::core
