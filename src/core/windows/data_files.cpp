// The refusals of the data-file steps, shared by both builds.
#include "core/windows/data_files.hpp"

namespace pelmor::windows {
namespace {

class DataFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "data file"; }
  std::string message(int value) const override {
    switch (static_cast<DataFileError>(value)) {
      case DataFileError::kLink:
        return "the path is a link, which is never followed";
      case DataFileError::kNotRegularFile:
        return "the path is not a regular file";
      case DataFileError::kHardLink:
        return "the file has more than one hard link, so it may be another file's name";
    }
    return "unknown data file error";
  }
};

}  // namespace

const std::error_category& data_file_category() {
  static const DataFileCategory category;
  return category;
}

std::error_code make_error_code(DataFileError error) {
  return {static_cast<int>(error), data_file_category()};
}

bool is_refused_data_file(const std::error_code& error) {
  return error.category() == data_file_category();
}

}  // namespace pelmor::windows
