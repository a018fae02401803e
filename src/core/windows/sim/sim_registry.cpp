/*
 * Keeps a registry in memory as one tree of key nodes per root, guarded by a single mutex. A path
 * goes through resolve, which turns root, text and view into a physical root and a list of names,
 * and find_node or make_node then follows that list. An opened key shares ownership of the state
 * and of its node, so it stays usable as an object after the key is deleted or the SimRegistry is
 * gone. Deletion flags the nodes, which is how open keys learn of it. Fault rules are asked before
 * the lock is taken.
 */
#include "core/windows/sim/sim_registry.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>

#include "core/base/utf.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

// The folded name is stored beside the spelled one so that lookups need to fold only the name they
// are asked for. The data stays in its encoded form, which lets imported bytes come back
// unchanged.
struct SimValue {
  std::string name;
  std::u16string folded;
  RawRegistryValue raw;
};

// Nodes are shared because both the parent's map and open keys hold them. A node taken out of the
// map lives on until the last key on it closes.
struct SimKeyNode {
  std::string name;
  // Keyed by the folded name, so the map's order is the order Windows lists subkeys in.
  std::map<std::u16string, std::shared_ptr<SimKeyNode>> subkeys;
  std::vector<SimValue> values;  // in creation order
  // Set once and not cleared. Creating a key of the same name again makes a new node, so keys
  // opened on the old one still report the deletion.
  bool deleted = false;
};

struct SimRegistryState {
  explicit SimRegistryState(std::shared_ptr<Faults> faults) : faults(std::move(faults)) {
    // Every root gets a node here, so a walk down the tree starts from a real node. Root nodes
    // have no name of their own; export takes theirs from the RegistryRoot value.
    for (auto& root : roots) root = std::make_shared<SimKeyNode>();
  }
  std::shared_ptr<Faults> faults;
  mutable std::mutex mutex;
  // Indexed by RegistryRoot; the classes root stays empty, being HKLM\SOFTWARE\Classes.
  std::array<std::shared_ptr<SimKeyNode>, std::size(kRegistryRoots)> roots;
};

namespace {

using base::Unexpected;

// Where a path leads: the physical root and the key names below it.
struct Resolved {
  RegistryRoot root = RegistryRoot::local_machine;
  // The names keep the caller's spelling; they are folded when the tree is searched.
  std::vector<std::string> names;
};

bool is_name(std::string_view a, std::string_view b) { return names_equal(a, b); }

base::Result<Resolved, WindowsError> resolve(RegistryRoot root, std::string_view path,
                                             RegistryView view) {
  if (path.starts_with('\\')) return Unexpected(sim_error(kErrorBadPathname));
  if (!base::is_valid_utf8(path)) return Unexpected(invalid_text_error());
  Resolved resolved{root, {}};
  // Mapping the classes root onto local_machine makes both routes reach the same nodes, so a value
  // written through one is read through the other.
  if (root == RegistryRoot::classes_root) {
    resolved.root = RegistryRoot::local_machine;
    resolved.names = {"SOFTWARE", "Classes"};
  }
  while (!path.empty()) {
    // Without a further separator find gives npos, which min cuts to the length. Empty parts are
    // skipped: for A, two backslashes and B, end is 1 (adds A), then 0 (adds nothing), then 1
    // (adds B), and the last min keeps remove_prefix within the text.
    std::size_t end = std::min(path.find('\\'), path.size());
    if (end > 0) resolved.names.emplace_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  auto& names = resolved.names;
  // SOFTWARE alone is redirected as well, to its WOW6432Node subkey. A path that already names
  // WOW6432Node is left alone, so the name is not inserted twice.
  bool redirected =
      view == RegistryView::view_32 && resolved.root == RegistryRoot::local_machine &&
      !names.empty() && is_name(names[0], "SOFTWARE") &&
      !(names.size() > 1 && (is_name(names[1], "WOW6432Node") || is_name(names[1], "Classes")));
  if (redirected) names.insert(names.begin() + 1, "WOW6432Node");
  return resolved;
}

// The caller holds the lock, and the pointer is good only until the node's values are added to or
// erased.
SimValue* find_value(SimKeyNode& node, std::string_view name) {
  std::u16string folded = fold_name(name);
  auto it = std::ranges::find(node.values, folded, &SimValue::folded);
  return it == node.values.end() ? nullptr : &*it;
}

// Goes through the whole subtree, because a key may be open on any node below the deleted one and
// must report the deletion too.
void mark_deleted(SimKeyNode& node) {
  node.deleted = true;
  for (auto& [folded, child] : node.subkeys) mark_deleted(*child);
}

// A handle on one node, with the access it was opened for. Its methods lock the shared state
// themselves, while the constructor does not, as keys are built with that lock held. Data is
// reached through the node; the path serves only as the subject for fault rules and is not looked
// up again.
class SimKey final : public RegistryKey {
 public:
  SimKey(std::shared_ptr<SimRegistryState> state, std::shared_ptr<SimKeyNode> node,
         std::string path, RegistryAccess access)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)), access_(access) {}

  base::Result<RegistryValue, WindowsError> get_value(std::string_view name) override {
    if (auto fault = state_->faults->take("registry.get_value", value_subject(name))) {
      return Unexpected(*fault);
    }
    if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
    std::lock_guard lock(state_->mutex);
    if (auto refused = check_readable()) return Unexpected(*refused);
    const SimValue* value = find_value(*node_, name);
    if (!value) return Unexpected(sim_error(kErrorFileNotFound));
    // Values are decoded at each read, so data stored by an import and data stored by set_value
    // take the same way out.
    return decode_registry_value(value->raw.type, value->raw.bytes);
  }

  base::Result<RawRegistryValue, WindowsError> get_raw_value(std::string_view name) override {
    // Shares the fault call of get_value, so one rule covers both ways of reading.
    if (auto fault = state_->faults->take("registry.get_value", value_subject(name))) {
      return Unexpected(*fault);
    }
    if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
    std::lock_guard lock(state_->mutex);
    if (node_->deleted) return Unexpected(sim_error(kErrorKeyDeleted));
    const SimValue* value = find_value(*node_, name);
    if (!value) return Unexpected(sim_error(kErrorFileNotFound));
    return value->raw;
  }

  base::Result<void, WindowsError> set_value(std::string_view name,
                                             const RegistryValue& value) override {
    if (auto fault = state_->faults->take("registry.set_value", value_subject(name))) {
      return Unexpected(*fault);
    }
    // Encoding needs no lock and comes first, so a value that cannot be encoded is reported ahead
    // of a bad name or a missing right.
    auto raw = encode_registry_value(value);
    if (!raw) return Unexpected(raw.error());
    if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
    std::lock_guard lock(state_->mutex);
    if (auto refused = check_writable()) return Unexpected(*refused);
    if (SimValue* existing = find_value(*node_, name)) {
      // Only the data is replaced. The value keeps the spelling and the place it was created with.
      existing->raw = std::move(*raw);
    } else {
      node_->values.push_back({std::string(name), fold_name(name), std::move(*raw)});
    }
    return {};
  }

  base::Result<void, WindowsError> delete_value(std::string_view name) override {
    if (auto fault = state_->faults->take("registry.delete_value", value_subject(name))) {
      return Unexpected(*fault);
    }
    if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
    std::lock_guard lock(state_->mutex);
    if (auto refused = check_writable()) return Unexpected(*refused);
    std::u16string folded = fold_name(name);
    // Moves the values that stay to the front in their order and answers the leftover tail. An
    // empty tail means that no name matched, which is reported as not found.
    auto removed = std::ranges::remove(node_->values, folded, &SimValue::folded);
    if (removed.empty()) return Unexpected(sim_error(kErrorFileNotFound));
    node_->values.erase(removed.begin(), removed.end());
    return {};
  }

  base::Result<std::vector<std::string>, WindowsError> subkey_names() override {
    if (auto fault = state_->faults->take("registry.subkey_names", path_)) {
      return Unexpected(*fault);
    }
    std::lock_guard lock(state_->mutex);
    if (auto refused = check_readable()) return Unexpected(*refused);
    std::vector<std::string> names;
    names.reserve(node_->subkeys.size());
    // The map gives the order by folded name, while the names handed out are those spelled at
    // creation.
    for (const auto& [folded, child] : node_->subkeys) names.push_back(child->name);
    return names;
  }

  base::Result<std::vector<std::string>, WindowsError> value_names() override {
    if (auto fault = state_->faults->take("registry.value_names", path_)) {
      return Unexpected(*fault);
    }
    std::lock_guard lock(state_->mutex);
    if (auto refused = check_readable()) return Unexpected(*refused);
    std::vector<std::string> names;
    names.reserve(node_->values.size());
    for (const SimValue& value : node_->values) names.push_back(value.name);
    return names;
  }

 private:
  std::string value_subject(std::string_view name) const {
    return path_ + "\\" + std::string(name);
  }

  // Windows checks the handle's access before it looks at the key.
  std::optional<WindowsError> check_writable() const {
    // A read-only handle on a deleted key therefore gets the access error, not the deleted one.
    if (access_ == RegistryAccess::read) return sim_error(kErrorAccessDenied);
    if (node_->deleted) return sim_error(kErrorKeyDeleted);
    return std::nullopt;
  }
  // A handle opened for setting values alone may not read.
  std::optional<WindowsError> check_readable() const {
    if (access_ == RegistryAccess::set_value) return sim_error(kErrorAccessDenied);
    if (node_->deleted) return sim_error(kErrorKeyDeleted);
    return std::nullopt;
  }

  std::shared_ptr<SimRegistryState> state_;
  std::shared_ptr<SimKeyNode> node_;
  std::string path_;
  RegistryAccess access_;
};

std::shared_ptr<SimKeyNode> root_node(const SimRegistryState& state, RegistryRoot root) {
  // The enum value is the index, so the RegistryRoot values must stay within the size of
  // kRegistryRoots.
  return state.roots[static_cast<std::size_t>(root)];
}

// The node a resolved path names, or nullptr. The caller holds the lock.
std::shared_ptr<SimKeyNode> find_node(const SimRegistryState& state, const Resolved& resolved) {
  std::shared_ptr<SimKeyNode> node = root_node(state, resolved.root);
  // With no names the loop does not run and the root itself is the answer.
  for (const std::string& name : resolved.names) {
    auto it = node->subkeys.find(fold_name(name));
    if (it == node->subkeys.end()) return nullptr;
    node = it->second;
  }
  return node;
}

// The node a resolved path names, made with its missing parents; `created` tells whether the last
// one was new. The caller holds the lock.
std::shared_ptr<SimKeyNode> make_node(SimRegistryState& state, const Resolved& resolved,
                                      bool& created) {
  std::shared_ptr<SimKeyNode> node = root_node(state, resolved.root);
  // An empty path ends at the root, which is never new.
  created = false;
  for (const std::string& name : resolved.names) {
    // For a missing name this inserts an empty pointer, which must be filled at once, as the walk
    // goes on through it.
    auto [it, inserted] = node->subkeys.try_emplace(fold_name(name));
    if (inserted) {
      it->second = std::make_shared<SimKeyNode>();
      it->second->name = name;
    }
    // Overwritten at each step, so the last name decides. For A\B\C with only A present it goes
    // false, true, true; with all three present it ends false.
    created = inserted;
    node = it->second;
  }
  return node;
}

// True for an empty path and for one made of backslashes alone.
bool names_root(std::string_view path) {
  return path.find_first_not_of('\\') == std::string_view::npos;
}

WindowsError root_deletion_refused() {
  return layer_error(kEInvalidArg, "Refusing to delete a registry root");
}

}  // namespace

SimRegistry::SimRegistry(std::shared_ptr<Faults> faults)
    : state_(std::make_shared<SimRegistryState>(std::move(faults))) {}

base::Result<RegKey, WindowsError> SimRegistry::open_key_in(RegistryRoot root,
                                                            std::string_view path,
                                                            RegistryAccess access,
                                                            RegistryView view) {
  // Built from the path as given, before any redirection, so fault rules name keys the way callers
  // do. The key takes the same text over for its own calls.
  std::string subject = format_registry_path(root, path);
  if (auto fault = state_->faults->take("registry.open_key", subject)) return Unexpected(*fault);
  auto resolved = resolve(root, path, view);
  if (!resolved) return Unexpected(resolved.error());
  std::lock_guard lock(state_->mutex);
  std::shared_ptr<SimKeyNode> node = find_node(*state_, *resolved);
  // Opening does not make missing keys; that is left to create_key_in.
  if (!node) return Unexpected(sim_error(kErrorFileNotFound));
  return RegKey(std::make_unique<SimKey>(state_, std::move(node), std::move(subject), access));
}

// Opens the key if it exists and otherwise makes it with its missing parents, telling the RegKey
// which it was. The handle has write access either way, which the read checks also let through.
base::Result<RegKey, WindowsError> SimRegistry::create_key_in(RegistryRoot root,
                                                              std::string_view path,
                                                              RegistryView view) {
  std::string subject = format_registry_path(root, path);
  if (auto fault = state_->faults->take("registry.create_key", subject)) {
    return Unexpected(*fault);
  }
  auto resolved = resolve(root, path, view);
  if (!resolved) return Unexpected(resolved.error());
  std::lock_guard lock(state_->mutex);
  bool created = false;
  std::shared_ptr<SimKeyNode> node = make_node(*state_, *resolved, created);
  return RegKey(
      std::make_unique<SimKey>(state_, std::move(node), std::move(subject), RegistryAccess::write),
      created);
}

base::Result<void, WindowsError> SimRegistry::delete_key_in(RegistryRoot root,
                                                            std::string_view path,
                                                            RegistryView view) {
  return delete_in(root, path, view, "registry.delete_key", false);
}

base::Result<void, WindowsError> SimRegistry::delete_tree_in(RegistryRoot root,
                                                             std::string_view path,
                                                             RegistryView view) {
  return delete_in(root, path, view, "registry.delete_tree", true);
}

// Does the work of both deletions. They differ in the fault call and in whether a key with subkeys
// may go.
base::Result<void, WindowsError> SimRegistry::delete_in(RegistryRoot root, std::string_view path,
                                                        RegistryView view, std::string_view call,
                                                        bool whole_tree) {
  std::string subject = format_registry_path(root, path);
  if (auto fault = state_->faults->take(call, subject)) return Unexpected(*fault);
  // Must come before the leaf is taken. For most roots an empty path resolves to no names, and
  // back() on an empty vector is undefined; for the classes root it would resolve to
  // SOFTWARE\Classes and delete that key.
  if (names_root(path)) return Unexpected(root_deletion_refused());
  auto resolved = resolve(root, path, view);
  if (!resolved) return Unexpected(resolved.error());
  std::lock_guard lock(state_->mutex);
  Resolved parent_path = *resolved;
  // The leaf comes from the resolved path, not from the text: deleting "SOFTWARE" in the 32-bit
  // view takes WOW6432Node out of SOFTWARE and leaves SOFTWARE itself.
  std::string leaf = parent_path.names.back();
  parent_path.names.pop_back();
  std::shared_ptr<SimKeyNode> parent = find_node(*state_, parent_path);
  if (!parent) return Unexpected(sim_error(kErrorFileNotFound));
  auto it = parent->subkeys.find(fold_name(leaf));
  if (it == parent->subkeys.end()) return Unexpected(sim_error(kErrorFileNotFound));
  // RegDeleteKeyEx refuses a key that still has subkeys.
  if (!whole_tree && !it->second->subkeys.empty()) return Unexpected(sim_error(kErrorAccessDenied));
  // Done before the erase, which invalidates the iterator and may free the nodes.
  mark_deleted(*it->second);
  parent->subkeys.erase(it);
  return {};
}

std::vector<ExportedKey> SimRegistry::export_keys() const {
  std::lock_guard lock(state_->mutex);
  std::vector<ExportedKey> keys;
  // A std::function, because a lambda held by auto could not name itself for the recursion. It
  // runs under the lock taken above and must not call methods that lock.
  std::function<void(const SimKeyNode&, const std::string&)> walk = [&](const SimKeyNode& node,
                                                                        const std::string& path) {
    // Lists a key that has values, or one with neither values nor subkeys. A key that only holds
    // subkeys is implied by their paths: if A holds just an empty B, only the path ending in A\B
    // is listed. A root's path has no backslash, so an empty root is left out.
    if (!node.values.empty() || (node.subkeys.empty() && path.find('\\') != path.npos)) {
      ExportedKey key{path, {}};
      for (const SimValue& value : node.values) key.values.emplace_back(value.name, value.raw);
      keys.push_back(std::move(key));
    }
    for (const auto& [folded, child] : node.subkeys) walk(*child, path + "\\" + child->name);
  };
  for (RegistryRoot root : kRegistryRoots) {
    // The keys seen through the classes root are listed under local_machine, where they are
    // stored.
    if (root == RegistryRoot::classes_root) continue;
    walk(*root_node(*state_, root), std::string(registry_root_short_name(root)));
  }
  return keys;
}

base::Result<void, WindowsError> SimRegistry::import_key(RegistryRoot root, std::string_view path) {
  // Exported paths are physical and already spell out WOW6432Node, so the 64-bit view is used to
  // keep them from being redirected.
  auto resolved = resolve(root, path, RegistryView::view_64);
  if (!resolved) return Unexpected(resolved.error());
  std::lock_guard lock(state_->mutex);
  bool created = false;
  // Also makes the missing parents, which is how keys that export leaves out come back. A key that
  // exists keeps its values.
  make_node(*state_, *resolved, created);
  return {};
}

base::Result<void, WindowsError> SimRegistry::import_value(RegistryRoot root, std::string_view path,
                                                           std::string_view name,
                                                           RawRegistryValue raw) {
  auto resolved = resolve(root, path, RegistryView::view_64);
  if (!resolved) return Unexpected(resolved.error());
  std::lock_guard lock(state_->mutex);
  bool created = false;
  // Makes the key when needed, so a value can be imported without import_key having run for its
  // path.
  std::shared_ptr<SimKeyNode> node = make_node(*state_, *resolved, created);
  if (SimValue* existing = find_value(*node, name)) {
    // Importing the same name again, in any case, replaces the data, so the last import wins.
    existing->raw = std::move(raw);
  } else {
    node->values.push_back({std::string(name), fold_name(name), std::move(raw)});
  }
  return {};
}

}  // namespace pelmor::windows::sim
