/*
 * Keeps a simulated Windows file tree in memory, as nodes below drive and share roots, with a
 * folder's children stored by case-folded name. Calls that use the nodes take mutex_ and mostly go
 * through find, which splits the path into a root and parts, walks down, and starts again on a
 * rewritten path when it has to follow a link. Found hands back the folder and, if there is one,
 * the entry, so that changes can be checked before a folder is touched. The names of a hard-linked
 * file are separate nodes with one file_id, and changes to the file are copied between them.
 * Helpers such as find, writable_file and names_of do not lock; their caller must hold mutex_.
 */
#include "core/windows/sim/sim_file_tree.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

// The first walk has depth 0, so 63 links can be followed and the 64th is refused. This is what
// ends a loop of links; put limits its rounds by the same number.
constexpr int kMaxLinkDepth = 63;
constexpr std::uint32_t kFileAttributeNormal = 0x80;

// The result of parse_path: the root carries no final backslash, and the parts hold no empty name,
// "." or "..".
struct ParsedPath {
  std::string root;  // "C:" or "\\server\share", as written
  std::vector<std::string> parts;
};

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Expects a name already cut at the backslashes, which it does not look for; an empty name passes.
bool valid_name(std::string_view name) {
  for (char c : name) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        // The cast matters where char is signed: bytes of 0x80 and above, as UTF-8 has them, would
        // be negative and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}

// The parts are views into `text`, which must outlive them. Empty parts in the middle are kept,
// but a final separator adds none: "srv\share\" gives two parts.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\\'), text.size());
    parts.push_back(text.substr(0, end));
    // After the last part `end` is the size itself, and end + 1 would go past it.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

// Reads only the text and never the tree, so it needs no lock.
base::Result<ParsedPath, WindowsError> parse_path(std::string_view path) {
  // Most paths are read as they are; only one with '/' or the "\\?\" prefix is rewritten first.
  std::string rewritten;
  // Views either the caller's path or `rewritten`, which therefore has to live as long as the
  // function's loop does.
  std::string_view text = path;
  bool extended = false;
  if (path.find('/') != std::string_view::npos || path.starts_with("\\\\?\\")) {
    rewritten = std::string(path);
    for (char& c : rewritten) {
      if (c == '/') c = '\\';
    }
    // Tested once the slashes are turned, so "//?/C:/a" counts as extended too.
    if (rewritten.starts_with("\\\\?\\")) {
      extended = true;
      rewritten.erase(0, 4);
      // What is left of "\\?\UNC\srv\share" is "UNC\srv\share", turned here into "\\srv\share" so
      // that the share branch below can read it.
      if (rewritten.size() >= 4 && names_equal(rewritten.substr(0, 4), "UNC\\")) {
        rewritten = "\\\\" + rewritten.substr(4);
      }
    }
    text = rewritten;
  }
  ParsedPath parsed;
  parsed.parts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\')));
  std::string_view rest;
  // A drive needs nothing or a backslash behind it. "C:a" and plain relative names match neither
  // branch and end as an invalid name.
  if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':' &&
      (text.size() == 2 || text[2] == '\\')) {
    parsed.root = std::string(text.substr(0, 2));
    rest = text.substr(2);
  } else if (text.starts_with("\\\\")) {
    std::vector<std::string_view> unc = split(text.substr(2));
    // A share root needs both its parts: "\\srv" alone is refused.
    if (unc.size() < 2 || unc[0].empty() || unc[1].empty() || !valid_name(unc[0]) ||
        !valid_name(unc[1])) {
      return Unexpected(sim_error(kErrorInvalidName));
    }
    parsed.root = "\\\\" + std::string(unc[0]) + "\\" + std::string(unc[1]);
    // The root has the same length as its piece of the text: for "\\srv\share\a" that is 11
    // characters, which leaves "\a".
    rest = text.substr(std::min(text.size(), parsed.root.size()));
  } else {
    return Unexpected(sim_error(kErrorInvalidName));
  }
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    std::string_view part = rest.substr(0, end);
    // Has to be read before the prefix is removed. With a final separator `end` is smaller than
    // the size, so "a." in "C:\a.\" is not the last component.
    const bool last = end == rest.size();
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // As Windows reads a path that is not in the extended form: the dots and blanks that end its
    // last component are dropped ("C:\Program Files\APS." is "C:\Program Files\APS"). Behind a
    // final separator they stay.
    if (!extended && last && part != "." && part != "..") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    }
    // Doubled separators leave empty parts, and so does a last part made up of dots such as "...",
    // once its end is trimmed.
    if (part.empty() || part == ".") continue;
    // Taken back in the text, before any link is looked up: "C:\link\..\a" is "C:\a" wherever the
    // link points. Above the root it has no effect, so "C:\..\a" is "C:\a" too.
    if (part == "..") {
      if (!parsed.parts.empty()) parsed.parts.pop_back();
      continue;
    }
    if (!valid_name(part)) return Unexpected(sim_error(kErrorInvalidName));
    parsed.parts.emplace_back(part);
  }
  return parsed;
}

bool is_absolute(std::string_view path) {
  auto parsed = parse_path(path);
  return parsed.has_value();
}

// Where a link's target points, a relative target taken from the link's own folder.
std::string link_destination(const std::string& folder, const std::string& target) {
  // The dots of a relative target are left in: "..\b" seen from "C:\a" gives "C:\a\..\b", which
  // parse_path later reads as "C:\b".
  if (is_absolute(target)) return target;
  return folder + "\\" + target;
}

// Appends the parts from index `from` on; when `from` equals their number the base comes back
// unchanged.
std::string join_rest(std::string base, const std::vector<std::string>& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) base += "\\" + parts[i];
  return base;
}

}  // namespace

std::uint32_t SimFileInfo::file_attributes() const {
  std::uint32_t bits = attributes;
  // The directory and reparse bits follow from the kind, so an entry reports them even when its
  // stored attributes lack them.
  if (kind == SimFileKind::directory || kind == SimFileKind::junction) {
    bits |= kFileAttributeDirectory;
  }
  if (is_link()) bits |= kFileAttributeReparsePoint;
  // The normal bit stands alone: it is reported only for an entry with no other bit.
  return bits == 0 ? kFileAttributeNormal : bits;
}

namespace {

// An ASCII name looked up among folded keys without building its folded copy: it orders as
// fold_name's result for it would (a-z read as A-Z, code unit by code unit).
struct AsciiProbe {
  // Must be ASCII, as the folding reads it byte by byte; child_named tests that first. A view
  // only, so the text has to outlive the probe.
  std::string_view name;
};

// The cast keeps bytes of 0x80 and above from looking negative, and so ASCII, where char is
// signed.
bool is_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Negative, 0 or positive as `key` comes before, with or after the probe's folded name.
int compare_folded(std::u16string_view key, AsciiProbe probe) {
  // `key` has to be folded already; only the probe's letters are folded here. "ABC" against "abd"
  // first differs at C and D, which gives -1.
  const std::size_t n = std::min(key.size(), probe.name.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(probe.name[i]);
    const auto folded = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (key[i] != folded) return key[i] < folded ? -1 : 1;
  }
  // When one is the beginning of the other the shorter comes first, as in std::u16string's own
  // order: "AB" lies before "abc".
  return key.size() < probe.name.size() ? -1 : (key.size() > probe.name.size() ? 1 : 0);
}

// Folds just as compare_folded does. Hash and equality must agree on this, or a lookup by probe
// would miss its key.
char16_t folded_unit(AsciiProbe probe, std::size_t i) {
  const auto c = static_cast<unsigned char>(probe.name[i]);
  return static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

// FNV-1a over the folded code units, the same for a folded key and a probe of its name.
struct FoldedHash {
  using is_transparent = void;
  // The 64-bit FNV parameters, so std::size_t is taken to be 64 bits wide; the multiplication
  // wraps as unsigned arithmetic does.
  static constexpr std::size_t kBasis = 14695981039346656037ull;
  static constexpr std::size_t kPrime = 1099511628211ull;
  std::size_t operator()(std::u16string_view key) const {
    std::size_t hash = kBasis;
    for (char16_t unit : key) hash = (hash ^ unit) * kPrime;
    return hash;
  }
  // A probe of "abc" hashes the units A, B and C, just as the key "ABC" does, and so lands in the
  // same bucket.
  std::size_t operator()(AsciiProbe probe) const {
    std::size_t hash = kBasis;
    for (std::size_t i = 0; i < probe.name.size(); ++i)
      hash = (hash ^ folded_unit(probe, i)) * kPrime;
    return hash;
  }
};

struct FoldedEqual {
  using is_transparent = void;
  // Together with the transparent hash these overloads let the index be searched by a probe,
  // without a key being built for it.
  bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
  bool operator()(std::u16string_view a, AsciiProbe b) const { return compare_folded(a, b) == 0; }
  bool operator()(AsciiProbe a, std::u16string_view b) const { return compare_folded(b, a) == 0; }
};

struct FoldedOrder {
  using is_transparent = void;
  bool operator()(const std::u16string& a, const std::u16string& b) const { return a < b; }
  bool operator()(const std::u16string& a, AsciiProbe b) const { return compare_folded(a, b) < 0; }
  // The arguments change places, so the sign does too: the probe comes before the key when the key
  // comes after the probe.
  bool operator()(AsciiProbe a, const std::u16string& b) const { return compare_folded(b, a) > 0; }
};

// A folder's entries by folded name: in that order for listings, with a hash index beside them
// for lookups, so that a name in a folder of hundreds is found without a walk of comparisons.
template <class Node>
class FolderEntries {
 public:
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    // The index goes first, because its views point into the keys that the map is about to free.
    index_.clear();
    entries_.clear();
  }

  // The node stays owned by the folder; the pointer is good only until the entry is taken out or
  // replaced.
  Node* find(AsciiProbe name) const { return found(index_.find(name)); }
  Node* find(std::u16string_view key) const { return found(index_.find(key)); }

  // The entry under `key`, added empty when there is none; the caller fills it at once.
  std::unique_ptr<Node>& slot(std::u16string key) {
    // An entry already there is left as it is, so a caller that assigns to the result replaces its
    // node.
    auto [it, added] = entries_.try_emplace(std::move(key));
    // The index keeps the address of the unique_ptr and not of the node, so a node assigned
    // through the returned reference is found without another update of the index.
    if (added) index_.emplace(it->first, &it->second);
    return it->second;
  }

  // Takes the entry out; null when there is none.
  std::unique_ptr<Node> take(const std::u16string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    std::unique_ptr<Node> node = std::move(it->second);
    // Erased before the map's entry: the view points into that entry's key, which would otherwise
    // be freed while the index still uses it.
    index_.erase(std::u16string_view(it->first));
    entries_.erase(it);
    return node;
  }

 private:
  template <class Iterator>
  Node* found(Iterator it) const {
    // An entry added by slot but not yet filled reads as null, the same as no entry.
    return it == index_.end() ? nullptr : it->second->get();
  }

  // Owns the nodes. The index depends on a std::map leaving its elements in place when others are
  // added or erased.
  std::map<std::u16string, std::unique_ptr<Node>, FoldedOrder> entries_;
  // Views of the keys above, which a map never moves.
  std::unordered_map<std::u16string_view, std::unique_ptr<Node>*, FoldedHash, FoldedEqual> index_;
};

}  // namespace

// One entry of the tree, owned by the children of the folder above. It has no pointer back up,
// which is why Found carries the folder as well.
struct SimFileTree::Node {
  // Keeps the spelling it was given. Its folded form must be the key it is stored under, since
  // remove and the renames work out the key from it.
  std::string name;
  SimFileInfo info;
  FolderEntries<Node> children;
};

// What a path names: its folder, and the entry itself when it exists.
struct SimFileTree::Found {
  // Both pointers are borrowed from the tree and hold only while mutex_ is held.
  Node* folder = nullptr;
  Node* node = nullptr;
  std::string path;  // the entry's path, in the case of the names on the way
  std::string name;  // its last component, as the caller wrote it
  // Set for a drive or share root whether it exists or not; changes test it to refuse roots.
  bool is_root = false;
};

// top_ is a nameless folder above the roots, whose children are the drives and shares.
SimFileTree::SimFileTree() : top_(std::make_unique<Node>()) { top_->info = SimFileInfo::folder(); }

SimFileTree::~SimFileTree() = default;

base::Result<SimFileTree::Found, WindowsError> SimFileTree::find(std::string_view path,
                                                                 bool follow_last,
                                                                 int depth) const {
  // Each link followed adds 1 to `depth`, so links that point at each other end here and not in
  // endless recursion.
  if (depth > kMaxLinkDepth) return Unexpected(sim_error(kErrorCantResolveFilename));
  auto parsed = parse_path(path);
  if (!parsed) return Unexpected(parsed.error());
  Node* at = top_->children.find(fold_name(parsed->root));
  if (at == nullptr) {
    // Below an unknown root the path is an error. The root alone is a result without a node, which
    // lets the caller choose its own error.
    if (!parsed->parts.empty()) return Unexpected(sim_error(kErrorPathNotFound));
    return Found{top_.get(), nullptr, parsed->root, parsed->root, true};
  }
  std::string at_path;
  at_path.reserve(path.size() + 8);
  at_path = at->name;
  for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
    const std::string& part = parsed->parts[i];
    const bool last = i + 1 == parsed->parts.size();
    // Also matches short names, so `node->name` may differ from `part` in more than case.
    Node* node = child_named(*at, part);
    if (!node) {
      // Only the last part may be missing: create and the renames need the folder and the free
      // name then. The path gets the stored spelling of the folders and the caller's spelling of
      // the new name.
      if (!last) return Unexpected(sim_error(kErrorPathNotFound));
      return Found{at, nullptr, at_path + "\\" + part, part, false};
    }
    if (node->info.is_link() && (!last || follow_last)) {
      // The walk starts again at the target with the remaining parts. For "C:\l\x" with "l"
      // pointing to "D:\d" it goes on with "D:\d\x". A last link that is not followed falls
      // through and is returned itself.
      std::string target = link_destination(at_path, node->info.link_target);
      return find(join_rest(std::move(target), parsed->parts, i + 1), follow_last, depth + 1);
    }
    // A file in the middle of the way gives the same error as a missing folder.
    if (!last && !node->info.is_directory()) return Unexpected(sim_error(kErrorPathNotFound));
    at_path += '\\';
    at_path += node->name;
    if (last) return Found{at, node, std::move(at_path), part, false};
    at = node;
  }
  // Reached only when the path has no parts, thus for an existing root.
  return Found{top_.get(), at, at_path, at->name, true};
}

base::Result<std::string, WindowsError> SimFileTree::normalize(std::string_view path) {
  auto parsed = parse_path(path);
  if (!parsed) return Unexpected(parsed.error());
  // A root alone gets its final backslash, "C:" giving "C:\"; other results have none.
  if (parsed->parts.empty()) return parsed->root + "\\";
  return join_rest(parsed->root, parsed->parts, 0);
}

SimFileTree::Node* SimFileTree::child_named(const Node& folder, std::string_view name) {
  if (is_ascii(name)) {
    // An ASCII name is looked up without a folded copy of it being made; other names need the key
    // built below.
    if (Node* child = folder.children.find(AsciiProbe{name})) return child;
  }
  const std::u16string key = fold_name(name);
  if (!is_ascii(name)) {
    if (Node* child = folder.children.find(key)) return child;
  }
  // A short ("8.3") name.
  for (const auto& [ignored, child] : folder.children) {
    // Reached only when no long name fits, so a long name wins over an equal short name of another
    // entry. A miss costs a pass over the whole folder.
    if (!child->info.short_name.empty() && fold_name(child->info.short_name) == key) {
      return child.get();
    }
  }
  return nullptr;
}

// The result has the spelling stored in the tree, with long names in place of short ones. A
// missing entry is an error here, although find itself accepts it.
base::Result<std::string, WindowsError> SimFileTree::resolve(std::string_view path,
                                                             bool follow_last) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, follow_last, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  return found->path;
}

base::Result<std::vector<SimFileTree::NameForms>, WindowsError> SimFileTree::name_forms(
    std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto parsed = parse_path(path);
  if (!parsed) return Unexpected(parsed.error());
  const Node* at = top_->children.find(fold_name(parsed->root));
  if (at == nullptr) {
    return Unexpected(sim_error(parsed->parts.empty() ? kErrorFileNotFound : kErrorPathNotFound));
  }
  // One form for the root, without a short name, and then one for each part of the path.
  std::vector<NameForms> forms{{at->name, ""}};
  std::string at_path = at->name;
  for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
    const bool last = i + 1 == parsed->parts.size();
    const Node* node = at ? child_named(*at, parsed->parts[i]) : nullptr;
    if (!node) return Unexpected(sim_error(last ? kErrorFileNotFound : kErrorPathNotFound));
    forms.push_back({node->name, node->info.short_name});
    // The last entry is not followed, so a link at the end gives its own names and its target need
    // not exist.
    if (last) break;
    std::string next_path = at_path + "\\" + node->name;
    if (node->info.is_link()) {
      // The form keeps the link's name while the walk goes on in its target. Depth starts at 1, as
      // one link has been taken already. A relative target is read from at_path, the real place of
      // the folder and not the names passed.
      auto target = find(link_destination(at_path, node->info.link_target), true, 1);
      if (!target) return Unexpected(target.error());
      if (!target->node) return Unexpected(sim_error(kErrorPathNotFound));
      node = target->node;
      next_path = target->path;
    }
    if (!node->info.is_directory()) return Unexpected(sim_error(kErrorPathNotFound));
    at = node;
    at_path = std::move(next_path);
  }
  return forms;
}

// Copies the whole entry, any kept content included; read_entry lets a caller look without that. A
// link at the end is described itself.
base::Result<SimFileInfo, WindowsError> SimFileTree::stat(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  return found->node->info;
}

base::Result<SimFileInfo, WindowsError> SimFileTree::stat_target(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, true, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  return found->node->info;
}

// Walks the common drive path without parsing it or building paths, and gives null for any
// failure, with no word on the reason. mutex_ must be held.
const SimFileTree::Node* SimFileTree::find_target(std::string_view path) const {
  const auto general = [&]() -> const Node* {
    auto found = find(path, true, 0);
    return found ? found->node : nullptr;
  };
  // Only a drive path written with '\\' is walked here; any other form is parsed first.
  if (path.size() < 2 || !is_drive_letter(path[0]) || path[1] != ':' ||
      (path.size() > 2 && path[2] != '\\') || path.find('/') != std::string_view::npos) {
    return general();
  }
  const Node* at = top_->children.find(AsciiProbe{path.substr(0, 2)});
  if (at == nullptr) return nullptr;
  std::string_view rest = path.substr(2);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Doubled and final separators leave empty parts, skipped here as in parse_path.
    if (part.empty()) continue;
    // ".." and "." change the path before it is walked, and a link changes where it leads.
    if (part == "." || part == "..") return general();
    if (!valid_name(part)) return nullptr;
    const Node* node = child_named(*at, part);
    // A file has no children: a name after it names nothing, as a missing folder on the way.
    if (node == nullptr) return nullptr;
    // A link, even at the end, hands the whole path to the general walk, which counts the links
    // followed.
    if (node->info.is_link()) return general();
    at = node;
  }
  // For a drive alone, such as "C:", the loop leaves this at the root.
  return at;
}

base::Result<void, WindowsError> SimFileTree::read_entry(
    std::string_view path, bool follow_last,
    const std::function<void(const SimFileInfo&)>& read) const {
  std::lock_guard lock(mutex_);
  if (follow_last) {
    if (const Node* node = find_target(path)) {
      // The callback runs under the lock and gets a reference into the tree, so it should be
      // short, must not keep the reference, and must not call back into the tree.
      read(node->info);
      return {};
    }
  }
  // Nothing found (or not following): the general walk tells which error it is.
  auto found = find(path, follow_last, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  read(found->node->info);
  return {};
}

// Returns false, without calling `read`, when nothing is found; read_entry is the one that also
// gives the error.
bool SimFileTree::read_target(std::string_view path,
                              const std::function<void(const SimFileInfo&)>& read) const {
  std::lock_guard lock(mutex_);
  const Node* node = find_target(path);
  if (node == nullptr) return false;
  read(node->info);
  return true;
}

base::Result<std::vector<SimFileEntry>, WindowsError> SimFileTree::list(
    std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, true, 0);
  if (!found) return Unexpected(found.error());
  // A missing folder is reported as path not found here, where the other lookups say file not
  // found.
  if (!found->node) return Unexpected(sim_error(kErrorPathNotFound));
  if (!found->node->info.is_directory()) return Unexpected(sim_error(kErrorDirectory));
  if (found->node->info.deny_list) return Unexpected(sim_error(kErrorAccessDenied));
  std::vector<SimFileEntry> children;
  for (const auto& [key, child] : found->node->children) {
    // The path starts from where the folder really lies: listing a link "C:\l" to "D:\d" gives
    // "D:\d\x". The children come in the order of their folded names.
    children.push_back({found->path + "\\" + child->name, child->info});
  }
  return children;
}

base::Result<std::string, WindowsError> SimFileTree::link_target(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  if (!found->node->info.is_link()) return Unexpected(sim_error(kErrorNotAReparsePoint));
  // The text as it was stored; a relative target is not joined to the link's folder.
  return found->node->info.link_target;
}

base::Result<void, WindowsError> SimFileTree::create(std::string_view path, SimFileInfo info) {
  std::lock_guard lock(mutex_);
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  // The last step is not followed, so a link at the name counts as an existing entry even when its
  // target is missing.
  if (found->node) return Unexpected(sim_error(kErrorAlreadyExists));
  // Drive and share roots come from seeding only.
  if (found->is_root) return Unexpected(sim_error(kErrorPathNotFound));
  // A read-only folder takes no new entry by create or add_hard_link.
  if (found->folder->info.read_only()) return Unexpected(sim_error(kErrorAccessDenied));
  auto node = std::make_unique<Node>();
  node->name = found->name;
  node->info = std::move(info);
  // The node is complete before it is put in. find saw no entry of this name, so nothing is
  // overwritten.
  found->folder->children.slot(fold_name(found->name)) = std::move(node);
  return {};
}

base::Result<void, WindowsError> SimFileTree::remove(std::string_view path, bool ignore_read_only) {
  std::lock_guard lock(mutex_);
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  const Node& node = *found->node;
  // The order decides the error when several apply: denied or read-only first, then a folder that
  // is not empty, then a held file.
  if (found->is_root || node.info.deny_delete || (node.info.read_only() && !ignore_read_only)) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  if (!node.children.empty()) return Unexpected(sim_error(kErrorDirNotEmpty));
  if (node.info.locked) return Unexpected(sim_error(kErrorSharingViolation));
  // Only files are recorded; folders and links go without a trace. For a hard-linked file this is
  // one name removed, while the others stay.
  if (node.info.kind == SimFileKind::file) {
    removed_.push_back(
        SimRemovedFile{.path = found->path, .size = node.info.size, .written = node.info.written});
  }
  // The key comes from the node's own name, because found->name may be the short name the caller
  // used.
  found->folder->children.take(fold_name(node.name));
  return {};
}

// Needs mutex_ held by the caller, and the pointer is good only as long. A link is not followed
// and so is refused as not being a file.
base::Result<SimFileInfo*, WindowsError> SimFileTree::writable_file(std::string_view path) {
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  SimFileInfo& info = found->node->info;
  if (info.kind != SimFileKind::file || info.read_only()) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  if (info.locked) return Unexpected(sim_error(kErrorSharingViolation));
  return &info;
}

base::Result<void, WindowsError> SimFileTree::write(std::string_view path, std::uint64_t offset,
                                                    std::uint64_t length) {
  std::lock_guard lock(mutex_);
  auto file = writable_file(path);
  if (!file) return Unexpected(file.error());
  SimFileInfo& info = **file;
  // The size grows but never shrinks: at size 10, 4 bytes at offset 8 make it 12, and 4 bytes at
  // offset 2 leave it at 10.
  info.size = std::max(info.size, offset + length);
  // Counts each byte written, also those that replace earlier ones, so it can exceed the size.
  info.written += length;
  // Content the tree keeps stays exactly `size` bytes; what this write puts is not known.
  if (!info.content.empty()) info.content.resize(static_cast<std::size_t>(info.size), '\0');
  share_with_other_names(info);
  return {};
}

base::Result<void, WindowsError> SimFileTree::write_bytes(std::string_view path,
                                                          std::uint64_t offset,
                                                          std::string_view bytes) {
  std::lock_guard lock(mutex_);
  auto file = writable_file(path);
  if (!file) return Unexpected(file.error());
  SimFileInfo& info = **file;
  info.size = std::max(info.size, offset + bytes.size());
  info.written += bytes.size();
  // Done before the copy, so that its range exists. Bytes not yet known become zeros: 2 bytes
  // written at offset 6 into a file of size 4 without content give 8 bytes, the first six of them
  // zero.
  info.content.resize(static_cast<std::size_t>(info.size), '\0');
  std::copy(bytes.begin(), bytes.end(), info.content.begin() + static_cast<std::ptrdiff_t>(offset));
  share_with_other_names(info);
  return {};
}

base::Result<std::string, WindowsError> SimFileTree::read_content(std::string_view path,
                                                                  bool follow_last) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, follow_last, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  const SimFileInfo& info = found->node->info;
  // Only a link that was not to be followed gets this far; otherwise find has gone on to its
  // target.
  if (info.is_link()) return Unexpected(sim_error(kErrorReparsePointEncountered));
  if (info.kind != SimFileKind::file || info.deny_list) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  if (info.locked) return Unexpected(sim_error(kErrorSharingViolation));
  std::string content = info.content;
  // An entry may have a size and no stored content. It then reads as that many zero bytes, so the
  // length always matches the size.
  content.resize(static_cast<std::size_t>(info.size), '\0');
  return content;
}

base::Result<void, WindowsError> SimFileTree::rename_replacing(std::string_view from,
                                                               std::string_view to) {
  // One lock for the whole step: every refusal is found before the target is given up, so a
  // failed move never costs it.
  std::lock_guard lock(mutex_);
  auto source = find(from, false, 0);
  if (!source) return Unexpected(source.error());
  if (!source->node) return Unexpected(sim_error(kErrorFileNotFound));
  const SimFileInfo& moved = source->node->info;
  // The read-only bit of the moved file is not among the refusals; that of the file it replaces
  // is, further down.
  if (source->is_root || moved.deny_delete || moved.kind != SimFileKind::file) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  if (moved.locked) return Unexpected(sim_error(kErrorSharingViolation));
  auto target = find(to, false, 0);
  if (!target) return Unexpected(target.error());
  // Has to come before the target is taken out, or the file would be removed as its own target.
  if (target->node == source->node) return {};
  if (target->is_root) return Unexpected(sim_error(kErrorPathNotFound));
  if (target->node) {
    const SimFileInfo& taken = target->node->info;
    if (taken.is_directory() || taken.read_only() || taken.deny_delete) {
      return Unexpected(sim_error(kErrorAccessDenied));
    }
    if (taken.locked) return Unexpected(sim_error(kErrorSharingViolation));
    // The replaced file is recorded as remove would do it; a link that is replaced is not.
    if (taken.kind == SimFileKind::file) {
      removed_.push_back(
          SimRemovedFile{.path = target->path, .size = taken.size, .written = taken.written});
    }
    // From here on no step can refuse. The key is the target's own name, as `to` may have used its
    // short name.
    target->folder->children.take(fold_name(target->node->name));
  }
  std::unique_ptr<Node> node = source->folder->children.take(fold_name(source->node->name));
  // The entry takes the spelling used in `to`, not that of the file it replaces; its info moves
  // along unchanged, file_id included.
  node->name = target->name;
  target->folder->children.slot(fold_name(target->name)) = std::move(node);
  return {};
}

base::Result<void, WindowsError> SimFileTree::truncate(std::string_view path, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto file = writable_file(path);
  if (!file) return Unexpected(file.error());
  SimFileInfo& info = **file;
  // Can also lengthen the file. Kept content is padded with zeros then, while a file without
  // content changes only its size. The count of written bytes stays.
  info.size = size;
  if (!info.content.empty()) info.content.resize(static_cast<std::size_t>(size), '\0');
  share_with_other_names(info);
  return {};
}

// Walks the whole tree under a held lock. It must not be asked for id 0, which marks files without
// a second name and would match them all.
std::vector<SimFileTree::Node*> SimFileTree::names_of(std::uint64_t file_id) const {
  std::vector<Node*> names;
  std::vector<Node*> pending{top_.get()};
  while (!pending.empty()) {
    Node* at = pending.back();
    pending.pop_back();
    for (const auto& [key, child] : at->children) {
      if (child->info.kind == SimFileKind::file && child->info.file_id == file_id) {
        names.push_back(child.get());
      }
      if (child->info.is_directory()) pending.push_back(child.get());
    }
  }
  return names;
}

void SimFileTree::share_with_other_names(const SimFileInfo& changed) {
  // No second name was ever made for this file, so the walk over the tree is spared.
  if (changed.file_id == 0) return;
  for (Node* name : names_of(changed.file_id)) {
    // `changed` has to be the info inside the tree and not a copy, as its own node is recognised
    // by address.
    if (&name->info == &changed) continue;
    // The short name belongs to the name and not to the file, so it is kept aside while everything
    // else is overwritten.
    std::string short_name = std::move(name->info.short_name);
    name->info = changed;
    name->info.short_name = std::move(short_name);
  }
}

base::Result<void, WindowsError> SimFileTree::add_hard_link(std::string_view existing,
                                                            std::string_view link) {
  std::lock_guard lock(mutex_);
  auto source = find(existing, false, 0);
  if (!source) return Unexpected(source.error());
  if (!source->node) return Unexpected(sim_error(kErrorFileNotFound));
  // Folders and links cannot get a second name; a link at `existing` is not followed and is
  // refused here.
  if (source->is_root || source->node->info.kind != SimFileKind::file) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  auto target = find(link, false, 0);
  if (!target) return Unexpected(target.error());
  if (target->node) return Unexpected(sim_error(kErrorAlreadyExists));
  if (target->is_root) return Unexpected(sim_error(kErrorPathNotFound));
  // Uses the paths as found, with links on the way followed, and folds the roots, so "c:" and "C:"
  // are one volume.
  const auto root_of = [](const std::string& path) {
    auto parsed = parse_path(path);
    return parsed ? fold_name(parsed->root) : std::u16string();
  };
  if (root_of(source->path) != root_of(target->path)) {
    return Unexpected(sim_error(kErrorNotSameDevice));
  }
  if (target->folder->info.read_only()) return Unexpected(sim_error(kErrorAccessDenied));
  SimFileInfo& file = source->node->info;
  // Given before the info is copied below, so both nodes carry it. A file that has an id keeps it,
  // and a third name joins the first two.
  if (file.file_id == 0) file.file_id = next_file_id_++;
  auto node = std::make_unique<Node>();
  node->name = target->name;
  node->info = file;
  // The source's short name must not name the new entry as well.
  node->info.short_name.clear();
  target->folder->children.slot(fold_name(target->name)) = std::move(node);
  return {};
}

base::Result<std::uint32_t, WindowsError> SimFileTree::link_count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  const SimFileInfo& info = found->node->info;
  // Folders, links and files never linked count as one name without a walk over the tree.
  if (info.kind != SimFileKind::file || info.file_id == 0) return std::uint32_t{1};
  // Counted afresh, so with two names and one of them removed the result is 1, though the id
  // stays.
  return static_cast<std::uint32_t>(names_of(info.file_id).size());
}

// A copy, in the order of removal, with files that rename_replacing overwrote among them.
std::vector<SimRemovedFile> SimFileTree::removed_files() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

base::Result<void, WindowsError> SimFileTree::rename(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  auto source = find(from, false, 0);
  if (!source) return Unexpected(source.error());
  if (!source->node) return Unexpected(sim_error(kErrorFileNotFound));
  // The read-only bit of a folder does not keep files from moving in or out, as on Windows.
  if (source->is_root || source->node->info.deny_delete) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  if (source->node->info.locked) return Unexpected(sim_error(kErrorSharingViolation));
  auto target = find(to, false, 0);
  if (!target) return Unexpected(target.error());
  // Source and target are one entry, for instance under its short name; without this the next line
  // would report it as already existing.
  if (target->node == source->node) return {};
  if (target->node) return Unexpected(sim_error(kErrorAlreadyExists));
  if (target->is_root) return Unexpected(sim_error(kErrorPathNotFound));
  // A folder never moves into itself.
  std::vector<const Node*> below{source->node};
  while (!below.empty()) {
    const Node* at = below.back();
    below.pop_back();
    // Looks through the source and everything below it. Moving "C:\a" to "C:\a\b\c" finds the
    // target folder "b" below "a"; without the refusal the subtree would be hung into itself and
    // be cut off from the tree.
    if (at == target->folder) return Unexpected(sim_error(kErrorAccessDenied));
    for (const auto& entry : at->children) below.push_back(entry.second.get());
  }
  // The children move along with their node, so a folder is renamed in one step however much it
  // holds.
  std::unique_ptr<Node> node = source->folder->children.take(fold_name(source->node->name));
  node->name = target->name;
  target->folder->children.slot(fold_name(target->name)) = std::move(node);
  return {};
}

base::Result<void, WindowsError> SimFileTree::set_attributes(std::string_view path,
                                                             std::uint32_t attributes) {
  std::lock_guard lock(mutex_);
  auto found = find(path, false, 0);
  if (!found) return Unexpected(found.error());
  if (!found->node) return Unexpected(sim_error(kErrorFileNotFound));
  // Only these four can be stored. The directory and reparse bits come from the kind, so a caller
  // that passes them back does not change what the entry is.
  constexpr std::uint32_t kOwnBits =
      kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive;
  // Replaces the old bits and does not add to them: passing 0 clears all four.
  found->node->info.attributes = attributes & kOwnBits;
  share_with_other_names(found->node->info);
  return {};
}

base::Result<void, WindowsError> SimFileTree::put(std::string_view path, SimFileInfo info) {
  std::lock_guard lock(mutex_);
  std::string where(path);
  // Each round walks one path from its root; a link met on the way gives the path for the next
  // round.
  for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
    auto parsed = parse_path(where);
    if (!parsed) return Unexpected(parsed.error());
    // Unlike create this makes the missing root, and further down the missing folders, and it asks
    // no flags of what is there.
    std::unique_ptr<Node>& root = top_->children.slot(fold_name(parsed->root));
    if (!root) {
      root = std::make_unique<Node>();
      root->name = parsed->root;
      root->info = SimFileInfo::folder();
    }
    if (parsed->parts.empty()) return Unexpected(sim_error(kErrorAccessDenied));
    Node* at = root.get();
    std::string at_path = at->name;
    bool followed = false;
    for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
      const std::string& part = parsed->parts[i];
      std::unique_ptr<Node>& child = at->children.slot(fold_name(part));
      if (i + 1 == parsed->parts.size()) {
        if (!child) {
          child = std::make_unique<Node>();
          child->name = part;
        } else if (child->info.kind != info.kind) {
          // An entry that changes its kind loses what was below it; a folder put over a folder
          // keeps its children.
          child->children.clear();
        }
        // Moved from only here, directly before the return, so later rounds still have the info.
        // An existing entry keeps its spelling, and a link at the last step is overwritten, not
        // followed.
        child->info = std::move(info);
        return {};
      }
      if (!child) {
        child = std::make_unique<Node>();
        child->name = part;
        child->info = SimFileInfo::folder();
      }
      // Only links before the last part are followed; the parts behind the link are carried over
      // to its target.
      if (child->info.is_link()) {
        where = join_rest(link_destination(at_path, child->info.link_target), parsed->parts, i + 1);
        followed = true;
        break;
      }
      if (!child->info.is_directory()) return Unexpected(sim_error(kErrorPathNotFound));
      at = child.get();
      at_path += "\\" + at->name;
    }
    if (!followed) break;
  }
  return Unexpected(sim_error(kErrorCantResolveFilename));
}

std::vector<SimFileEntry> SimFileTree::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<SimFileEntry> list;
  // A lambda cannot name itself, so it gets itself as `self` in order to recurse.
  auto walk = [&list](const auto& self, const Node& node, const std::string& path) -> void {
    for (const auto& [key, child] : node.children) {
      std::string child_path = path + "\\" + child->name;
      // A folder comes before its children, and siblings follow the folded order. The roots
      // themselves are not listed, and links appear as links without being followed.
      list.push_back({child_path, child->info});
      self(self, *child, child_path);
    }
  };
  for (const auto& [key, root] : top_->children) walk(walk, *root, root->name);
  return list;
}

void SimFileTree::set_program_executable(std::optional<std::string> path) {
  // Comes before the lock below because stat and put each take mutex_ themselves. An absolute path
  // with nothing at it gets an empty file; an existing entry is left alone.
  if (path && is_absolute(*path) && !stat(*path)) (void)put(*path, SimFileInfo{});
  std::lock_guard lock(mutex_);
  program_executable_ = std::move(path);
}

std::optional<std::string> SimFileTree::program_executable() const {
  std::lock_guard lock(mutex_);
  return program_executable_;
}

}  // namespace pelmor::windows::sim
