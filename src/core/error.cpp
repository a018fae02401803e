#include "core/error.hpp"

#include <ostream>

#include "core/json/text.hpp"

namespace pelmor::core {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

constexpr std::string_view kVariantNames[] = {"Io", "Operation", "FeatureUnavailable", "Unexpected",
                                              "Cancelled"};

constexpr std::string_view kDomainNames[] = {
    "App", "Auth", "Cleaner", "System", "Optimization", "Booster", "Uninstaller", "DiscordRpc"};

constexpr std::string_view kDomainPrefixes[] = {
    "Application error: ",  "Auth error: ",    "Cleaner error: ",     "System error: ",
    "Optimization error: ", "Booster error: ", "Uninstaller error: ", "Discord RPC error: "};

std::string literal(std::string_view text) { return json::debug_quoted(text); }

std::string indent(std::string_view text, std::string_view by) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) out += by;
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string debug_list(const std::vector<std::string>& items, bool pretty) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (pretty) {
      out += "\n    " + literal(items[i]) + ",";
    } else {
      if (i > 0) out += ", ";
      out += literal(items[i]);
    }
  }
  out += pretty ? "\n]" : "]";
  return out;
}

// Name { a: x, b: y } or, pretty, one "    a: x," line per field.
std::string debug_struct(std::string_view name,
                         const std::vector<std::pair<std::string_view, std::string>>& fields,
                         bool pretty) {
  std::string out(name);
  if (fields.empty()) return out;
  if (!pretty) {
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += std::string(fields[i].first) + ": " + fields[i].second;
    }
    return out + " }";
  }
  out += " {\n";
  for (const auto& [field, value] : fields) {
    out += indent(std::string(field) + ": " + value + ",", "    ") + "\n";
  }
  return out + "}";
}

}  // namespace

AppError AppError::io(const std::error_code& error) {
  std::string message = error.message();
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return AppError(Io{std::move(message)});
}

std::string_view AppError::message() const {
  return std::visit(Overloaded{[](const Cancelled&) { return std::string_view(); },
                               [](const auto& v) { return std::string_view(v.message); }},
                    value_);
}

std::string AppError::display() const {
  return std::visit(Overloaded{[](const Io& v) { return "IO error: " + v.message; },
                               [](const Operation& v) { return "Operation failed: " + v.message; },
                               [](const FeatureUnavailable& v) { return v.message; },
                               [](const Unexpected& v) { return "Unexpected error: " + v.message; },
                               [](const Cancelled&) { return std::string("Operation cancelled"); }},
                    value_);
}

std::string AppError::debug(bool pretty) const {
  const std::string_view name = kVariantNames[value_.index()];
  return std::visit(
      Overloaded{[&](const FeatureUnavailable& v) {
                   return debug_struct(name,
                                       {{"message", literal(v.message)},
                                        {"code", literal(v.code)},
                                        {"required_flags", debug_list(v.required_flags, pretty)}},
                                       pretty);
                 },
                 [&](const Cancelled&) { return std::string(name); },
                 [&](const auto& v) {
                   return debug_struct(name, {{"message", literal(v.message)}}, pretty);
                 }},
      value_);
}

std::string_view domain_name(Domain domain) {
  return kDomainNames[static_cast<std::size_t>(domain)];
}

DomainError::DomainError(Domain domain, AppError error) {
  switch (domain) {
    case Domain::kApp:
      value_.emplace<0>(std::move(error));
      break;
    case Domain::kAuth:
      value_.emplace<1>(std::move(error));
      break;
    case Domain::kCleaner:
      value_.emplace<2>(std::move(error));
      break;
    case Domain::kSystem:
      value_.emplace<3>(std::move(error));
      break;
    case Domain::kOptimization:
      value_.emplace<4>(std::move(error));
      break;
    case Domain::kBooster:
      value_.emplace<5>(std::move(error));
      break;
    case Domain::kUninstaller:
      value_.emplace<6>(std::move(error));
      break;
    case Domain::kDiscordRpc:
      value_.emplace<7>(std::move(error));
      break;
  }
}

const AppError& DomainError::error() const {
  return std::visit([](const AppError& e) -> const AppError& { return e; }, value_);
}

std::string DomainError::display() const {
  return std::string(kDomainPrefixes[value_.index()]) + error().display();
}

std::string DomainError::debug(bool pretty) const {
  const std::string_view name = domain_name(domain());
  if (!pretty) return std::string(name) + "(" + error().debug(false) + ")";
  return std::string(name) + "(\n" + indent(error().debug(true) + ",", "    ") + "\n)";
}

json::TypeDescription app_error_type_description(json::TypeCatalog& catalog) {
  return json::describe<AppError>(catalog);
}

json::TypeDescription domain_error_type_description(json::TypeCatalog& catalog) {
  return json::describe<DomainError>(catalog);
}

std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << error.debug(); }

std::ostream& operator<<(std::ostream& out, const DomainError& error) {
  return out << error.debug();
}

}  // namespace pelmor::core
