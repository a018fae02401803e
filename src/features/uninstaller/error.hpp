#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/enumeration.hpp"
#include "core/json/record.hpp"

// The error of the uninstaller's commands and of the code behind them.
namespace pelmor::uninstaller {

class UninstallerError {
 public:
  // A failure the uninstaller words itself.
  struct Operation {
    std::string message;
    friend bool operator==(const Operation&, const Operation&) = default;
  };
  using FeatureUnavailable = core::AppError::FeatureUnavailable;
  using Variant = std::variant<Operation, FeatureUnavailable, core::AppError>;
  enum class Kind : std::uint8_t { kOperation, kFeatureUnavailable, kApp };

  UninstallerError() = default;
  UninstallerError(Variant value) : value_(std::move(value)) {}

  static UninstallerError operation(std::string message) {
    return UninstallerError(Operation{std::move(message)});
  }
  // The feature gate's refusal keeps its three values; every other shared error is kept whole.
  static UninstallerError from_app_error(core::AppError error);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }

  // The message of an operation or refusal; the shared error's own display text for the rest.
  std::string display() const;

  friend bool operator==(const UninstallerError&, const UninstallerError&) = default;

  static auto json_enum() {
    namespace json = pelmor::json;
    return json::tagged_enum(
               "UninstallerError", &UninstallerError::value_,
               json::adjacently_tagged("type", "message"),
               json::struct_variant<Operation>("operation",
                                               json::required("message", &Operation::message)),
               json::struct_variant<FeatureUnavailable>(
                   "featureUnavailable", json::required("message", &FeatureUnavailable::message),
                   json::required("code", &FeatureUnavailable::code),
                   json::required("required_flags", &FeatureUnavailable::required_flags)),
               json::newtype_variant("app"))
        .doc(" Error of the uninstaller commands.");
  }

 private:
  Variant value_;
};

template <class T>
using UninstallerResult = base::Result<T, UninstallerError>;

// The error a command answers when its blocking job gave no reply.
inline UninstallerError make_blocking_failure(std::type_identity<UninstallerError>,
                                              std::string text) {
  return UninstallerError::operation(std::move(text));
}

}  // namespace pelmor::uninstaller
