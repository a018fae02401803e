#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace pelmor::core {

// The base error of the whole back end: every feature error ends up as one of these, and it is
// what a command hands to the front end, bare or inside a DomainError. Plain values with no
// underlying cause.
class AppError {
 public:
  struct Io {
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Operation {
    std::string message;
    friend bool operator==(const Operation&, const Operation&) = default;
  };
  struct FeatureUnavailable {
    std::string message;
    std::string code;  // a short machine-readable reason, possibly empty
    std::vector<std::string> required_flags;
    friend bool operator==(const FeatureUnavailable&, const FeatureUnavailable&) = default;
  };
  struct Unexpected {
    std::string message;
    friend bool operator==(const Unexpected&, const Unexpected&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  using Variant = std::variant<Io, Operation, FeatureUnavailable, Unexpected, Cancelled>;
  enum class Kind : std::uint8_t { kIo, kOperation, kFeatureUnavailable, kUnexpected, kCancelled };

  AppError() = default;
  AppError(Variant value) : value_(std::move(value)) {}

  static AppError io(std::string message) { return AppError(Io{std::move(message)}); }
  // A failed platform call: the message is the error's own display text.
  static AppError io(const std::error_code& error);
  static AppError operation(std::string message) { return AppError(Operation{std::move(message)}); }
  static AppError feature_unavailable(std::string message, std::string code,
                                      std::vector<std::string> required_flags) {
    return AppError(
        FeatureUnavailable{std::move(message), std::move(code), std::move(required_flags)});
  }
  static AppError unexpected(std::string message) {
    return AppError(Unexpected{std::move(message)});
  }
  static AppError cancelled() { return AppError(Cancelled{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }
  // The message of the variants that have one; empty for Cancelled.
  std::string_view message() const;

  // "IO error: x", "Operation failed: x", the message alone for FeatureUnavailable,
  // "Unexpected error: x", "Operation cancelled".
  std::string display() const;
  // The structured form: Io { message: "x" }; the pretty form puts each field on its own line.
  std::string debug(bool pretty = false) const;

  friend bool operator==(const AppError&, const AppError&) = default;

  // JSON: {"type": variant name, "message": {the variant's fields}}; Cancelled has no
  // "message" key.
  static auto json_enum() {
    namespace json = pelmor::json;
    return json::tagged_enum(
               "AppError", &AppError::value_, json::adjacently_tagged("type", "message"),
               json::struct_variant("Io", json::required("message", &Io::message)),
               json::struct_variant("Operation", json::required("message", &Operation::message)),
               json::struct_variant(
                   "FeatureUnavailable", json::required("message", &FeatureUnavailable::message),
                   json::required("code", &FeatureUnavailable::code),
                   json::required("required_flags", &FeatureUnavailable::required_flags)),
               json::struct_variant("Unexpected", json::required("message", &Unexpected::message)),
               json::unit_variant("Cancelled"))
        .doc(
            " Base application error used throughout the code base.\n"
            "\n"
            " This is the primitive error type into which all feature errors eventually convert.\n"
            " It can be wrapped in `DomainError` to add domain context at the boundary to the "
            "front end.");
  }

 private:
  Variant value_;
};

// The feature area a command belongs to; the variant names are the JSON names.
enum class Domain : std::uint8_t {
  kApp,
  kAuth,
  kCleaner,
  kSystem,
  kOptimization,
  kBooster,
  kUninstaller,
  kDiscordRpc,
};

// "App", "Auth", ..., "DiscordRpc".
std::string_view domain_name(Domain domain);

// The error a command hands to the front end: an AppError with the feature area that produced
// it, so the front end can tell where it came from.
class DomainError {
 public:
  using Variant =
      std::variant<AppError, AppError, AppError, AppError, AppError, AppError, AppError, AppError>;

  DomainError() = default;
  DomainError(Domain domain, AppError error);

  static DomainError app(AppError error) { return {Domain::kApp, std::move(error)}; }
  static DomainError auth(AppError error) { return {Domain::kAuth, std::move(error)}; }
  static DomainError cleaner(AppError error) { return {Domain::kCleaner, std::move(error)}; }
  static DomainError system(AppError error) { return {Domain::kSystem, std::move(error)}; }
  static DomainError optimization(AppError error) {
    return {Domain::kOptimization, std::move(error)};
  }
  static DomainError booster(AppError error) { return {Domain::kBooster, std::move(error)}; }
  static DomainError uninstaller(AppError error) {
    return {Domain::kUninstaller, std::move(error)};
  }
  static DomainError discord_rpc(AppError error) { return {Domain::kDiscordRpc, std::move(error)}; }

  Domain domain() const { return static_cast<Domain>(value_.index()); }
  const AppError& error() const;

  // "Application error: " followed by the AppError's display text, and so on per domain.
  std::string display() const;
  // App(Io { message: "x" }); the pretty form puts each part on its own line.
  std::string debug(bool pretty = false) const;

  friend bool operator==(const DomainError&, const DomainError&) = default;

  // JSON: {"domain": variant name, "error": the AppError}.
  static auto json_enum() {
    namespace json = pelmor::json;
    return json::tagged_enum(
               "DomainError", &DomainError::value_, json::adjacently_tagged("domain", "error"),
               json::newtype_variant("App"), json::newtype_variant("Auth"),
               json::newtype_variant("Cleaner"), json::newtype_variant("System"),
               json::newtype_variant("Optimization"), json::newtype_variant("Booster"),
               json::newtype_variant("Uninstaller"), json::newtype_variant("DiscordRpc"))
        .doc(
            " Domain-tagged error for the boundary between the front end and the back-end "
            "commands.\n"
            "\n"
            " Wraps an `AppError` with domain context so that the front end can tell which "
            "feature produced the error.\n"
            " Every command is meant to return `DomainResult<T>`.");
  }

 private:
  Variant value_;
};

// The result of a command: its success value or a DomainError.
template <class T>
using DomainResult = base::Result<T, DomainError>;

// The type descriptions of the two error records for the front end's bindings.
json::TypeDescription app_error_type_description(json::TypeCatalog& catalog);
json::TypeDescription domain_error_type_description(json::TypeCatalog& catalog);

std::ostream& operator<<(std::ostream& out, const AppError& error);
std::ostream& operator<<(std::ostream& out, const DomainError& error);

}  // namespace pelmor::core
