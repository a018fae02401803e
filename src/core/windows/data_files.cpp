// The refusals of the data-file steps, shared by both builds.
#include "core/windows/data_files.hpp"

#include <mutex>
#include <utility>
#include <vector>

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

namespace {

struct TrustedFolder {
  VerifiedFolder root;
  std::weak_ptr<const void> token;
};

struct TrustedFolders {
  std::mutex mutex;
  std::vector<TrustedFolder> roots;
};

TrustedFolders& trusted_folders() {
  static TrustedFolders* const folders = new TrustedFolders();  // used until the very end
  return *folders;
}

// The names that lead from `root` to `folder`, when `folder` is `root` or lies under it.
std::optional<std::vector<std::filesystem::path>> steps_below(const std::filesystem::path& root,
                                                              const std::filesystem::path& folder) {
  auto at = folder.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // the empty last element of a path that ends in a separator
    if (at == folder.end() || *at != part) return std::nullopt;
    ++at;
  }
  std::vector<std::filesystem::path> steps;
  for (; at != folder.end(); ++at) {
    if (at->empty() || *at == ".") continue;
    if (*at == "..") return std::nullopt;
    steps.push_back(*at);
  }
  return steps;
}

}  // namespace

std::shared_ptr<const void> trust_data_folder(const VerifiedFolder& root) {
  auto token = std::make_shared<int>(0);
  auto& trusted = trusted_folders();
  std::lock_guard guard(trusted.mutex);
  // The handles of data folders no longer in use close here.
  std::erase_if(trusted.roots, [](const TrustedFolder& kept) { return kept.token.expired(); });
  trusted.roots.push_back(TrustedFolder{root, token});
  return token;
}

base::Result<VerifiedFolder, std::error_code> verified_folder(const std::filesystem::path& folder,
                                                              bool create) {
  const std::filesystem::path normal = folder.lexically_normal();
  std::optional<VerifiedFolder> at;
  std::vector<std::filesystem::path> steps;
  {
    auto& trusted = trusted_folders();
    std::lock_guard guard(trusted.mutex);
    // The deepest data folder that holds `folder`: one may lie inside another (a test's).
    std::size_t best = 0;
    for (const auto& [root, token] : trusted.roots) {
      if (token.expired()) continue;
      const auto root_normal = root.path().lexically_normal();
      auto below = steps_below(root_normal, normal);
      const auto depth = static_cast<std::size_t>(std::distance(root_normal.begin(), root_normal.end()));
      if (below && (!at || depth > best)) {
        at = root;
        steps = std::move(*below);
        best = depth;
      }
    }
  }
  if (!at) {
    if (create) {
      std::error_code error;
      std::filesystem::create_directories(normal, error);
      if (error) return base::Unexpected(error);
    }
    return VerifiedFolder::open(normal, true);
  }
  // One step at a time from the kept handle of the top, each refusing a link: a folder swapped
  // for a link or a junction anywhere on the way is never followed.
  for (const auto& step : steps) {
    auto next = at->child(step, create);
    if (!next) return base::Unexpected(next.error());
    at = std::move(*next);
  }
  return std::move(*at);
}

}  // namespace pelmor::windows
