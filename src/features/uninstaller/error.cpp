#include "features/uninstaller/error.hpp"

namespace pelmor::uninstaller {

UninstallerError UninstallerError::from_app_error(core::AppError error) {
  if (const auto* refusal = std::get_if<core::AppError::FeatureUnavailable>(&error.value())) {
    return UninstallerError(*refusal);
  }
  return UninstallerError(std::move(error));
}

std::string UninstallerError::display() const {
  switch (kind()) {
    case Kind::kOperation:
      return std::get<Operation>(value_).message;
    case Kind::kFeatureUnavailable:
      return std::get<FeatureUnavailable>(value_).message;
    case Kind::kApp:
      break;
  }
  return std::get<core::AppError>(value_).display();
}

}  // namespace pelmor::uninstaller
