#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The predefined roots the program works under. The performance-data root is left out on purpose:
// it is not a tree of keys.
enum class RegistryRoot : std::uint8_t {
  classes_root,    // HKEY_CLASSES_ROOT
  current_user,    // HKEY_CURRENT_USER
  local_machine,   // HKEY_LOCAL_MACHINE
  users,           // HKEY_USERS
  current_config,  // HKEY_CURRENT_CONFIG
};

inline constexpr RegistryRoot kRegistryRoots[] = {
    RegistryRoot::classes_root, RegistryRoot::current_user, RegistryRoot::local_machine,
    RegistryRoot::users, RegistryRoot::current_config};

// "HKEY_LOCAL_MACHINE" and "HKLM".
std::string_view registry_root_name(RegistryRoot root);
std::string_view registry_root_short_name(RegistryRoot root);
// Either form, in any case.
std::optional<RegistryRoot> parse_registry_root(std::string_view name);

// The predefined root handles as a program sees them, the 32-bit constants sign-extended to the
// pointer width.
inline constexpr std::uint64_t kHkeyClassesRoot = 0xFFFFFFFF80000000ull;
inline constexpr std::uint64_t kHkeyCurrentUser = 0xFFFFFFFF80000001ull;
inline constexpr std::uint64_t kHkeyLocalMachine = 0xFFFFFFFF80000002ull;
inline constexpr std::uint64_t kHkeyUsers = 0xFFFFFFFF80000003ull;
inline constexpr std::uint64_t kHkeyPerformanceData = 0xFFFFFFFF80000004ull;
inline constexpr std::uint64_t kHkeyCurrentConfig = 0xFFFFFFFF80000005ull;

// The root for a hive that arrives as a handle value. Anything but the five roots above (the
// performance data and a value that was not sign-extended included) is E_INVALIDARG with
// "Unsupported registry hive: HKEY(0x...)".
base::Result<RegistryRoot, WindowsError> registry_root_for_hive(std::uint64_t hive);

// Which side of WOW64 registry redirection a key is opened on (KEY_WOW64_64KEY or KEY_WOW64_32KEY).
// The program is 64-bit, so the 64-bit view is its natural one.
enum class RegistryView : std::uint8_t { view_64, view_32 };

// read: KEY_READ. write: KEY_READ | KEY_WRITE, enough to set and delete values and create subkeys.
// set_value: KEY_SET_VALUE alone, to set and delete values without the right to read the key.
enum class RegistryAccess : std::uint8_t { read, write, set_value };

// A full key path in the usual written form, "HKLM\SOFTWARE\Microsoft" or
// "HKEY_CURRENT_USER\Software"; the part after the root may be empty.
struct RegistryPath {
  RegistryRoot root = RegistryRoot::local_machine;
  std::string subkey;
  friend bool operator==(const RegistryPath&, const RegistryPath&) = default;
};
base::Result<RegistryPath, WindowsError> parse_registry_path(std::string_view text);
// "HKLM\sub\key" (short root name), or "HKLM" for the root itself.
std::string format_registry_path(RegistryRoot root, std::string_view subkey);

// Registry value types, by their Windows numbers.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegResourceList = 8;
inline constexpr std::uint32_t kRegFullResourceDescriptor = 9;
inline constexpr std::uint32_t kRegResourceRequirementsList = 10;
inline constexpr std::uint32_t kRegQword = 11;

// "REG_SZ" and so on for the twelve standard types; nullopt for other numbers.
std::optional<std::string_view> registry_type_name(std::uint32_t type);
std::optional<std::uint32_t> parse_registry_type_name(std::string_view name);

// Typed values. Data that does not fit its type's form (a REG_DWORD of 3 bytes) and the types the
// program never interprets (REG_LINK, resource lists, private numbers) come back as RegOther with
// their bytes, so reading never loses or invents anything.
struct RegNone {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegNone&, const RegNone&) = default;
};
struct RegSz {
  std::string text;
  friend bool operator==(const RegSz&, const RegSz&) = default;
};
struct RegExpandSz {
  std::string text;
  friend bool operator==(const RegExpandSz&, const RegExpandSz&) = default;
};
struct RegMultiSz {
  std::vector<std::string> items;
  friend bool operator==(const RegMultiSz&, const RegMultiSz&) = default;
};
struct RegDword {
  std::uint32_t value = 0;
  friend bool operator==(const RegDword&, const RegDword&) = default;
};
struct RegQword {
  std::uint64_t value = 0;
  friend bool operator==(const RegQword&, const RegQword&) = default;
};
struct RegBinary {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegBinary&, const RegBinary&) = default;
};
struct RegOther {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegOther&, const RegOther&) = default;
};

using RegistryValue =
    std::variant<RegNone, RegSz, RegExpandSz, RegMultiSz, RegDword, RegQword, RegBinary, RegOther>;

struct NamedRegistryValue {
  std::string name;
  RegistryValue value;
  friend bool operator==(const NamedRegistryValue&, const NamedRegistryValue&) = default;
};

std::uint32_t registry_value_type(const RegistryValue& value);

// The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded); nullopt for other types.
std::optional<std::string> registry_string(const RegistryValue& value);
// The number of a REG_DWORD or REG_QWORD value; nullopt for other types.
std::optional<std::uint64_t> registry_number(const RegistryValue& value);

// A value as the registry stores it: its type number and its bytes.
struct RawRegistryValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RawRegistryValue&, const RawRegistryValue&) = default;
};

// Strings are stored NUL-terminated UTF-16; REG_MULTI_SZ as NUL-separated items ending in an extra
// NUL. Refused with E_INVALIDARG: text that is not UTF-8, a NUL inside a string (Windows would cut
// it there), an empty REG_MULTI_SZ item (it would end the list).
base::Result<RawRegistryValue, WindowsError> encode_registry_value(const RegistryValue& value);

// Reads stored bytes the way Windows readers do: strings up to their first NUL (also when the data
// has no terminating NUL), REG_MULTI_SZ items up to the empty item that ends the list,
// little-endian numbers. Unpaired surrogates become U+FFFD.
RegistryValue decode_registry_value(std::uint32_t type, const std::vector<std::uint8_t>& bytes);

// An open key as one implementation holds it (a HKEY, or a node of the simulated tree).
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // A missing value is error 2; "" names the key's default value.
  virtual base::Result<RegistryValue, WindowsError> get_value(std::string_view name) = 0;
  // The value's type and its bytes exactly as stored, with nothing decoded: a sizing query, then
  // one read of that size (a value that grew in between is error 234, not read again).
  virtual base::Result<RawRegistryValue, WindowsError> get_raw_value(std::string_view name) = 0;
  virtual base::Result<void, WindowsError> set_value(std::string_view name,
                                                     const RegistryValue& value) = 0;
  virtual base::Result<void, WindowsError> delete_value(std::string_view name) = 0;
  // Subkeys in the registry's own order (alphabetical, ignoring case).
  virtual base::Result<std::vector<std::string>, WindowsError> subkey_names() = 0;
  // Value names in the registry's own order (on Windows, the order of creation).
  virtual base::Result<std::vector<std::string>, WindowsError> value_names() = 0;
};

// The owner of an open key: closing happens when it goes away.
class RegKey {
 public:
  explicit RegKey(std::unique_ptr<RegistryKey> key, bool created = false)
      : key_(std::move(key)), created_(created) {}

  base::Result<RegistryValue, WindowsError> get_value(std::string_view name) const {
    return key_->get_value(name);
  }
  base::Result<RawRegistryValue, WindowsError> get_raw_value(std::string_view name) const {
    return key_->get_raw_value(name);
  }
  base::Result<void, WindowsError> set_value(std::string_view name,
                                             const RegistryValue& value) const {
    return key_->set_value(name, value);
  }
  base::Result<void, WindowsError> delete_value(std::string_view name) const {
    return key_->delete_value(name);
  }
  base::Result<std::vector<std::string>, WindowsError> subkey_names() const {
    return key_->subkey_names();
  }
  base::Result<std::vector<std::string>, WindowsError> value_names() const {
    return key_->value_names();
  }
  // Every value with its data, in value_names() order. A value deleted by someone else between the
  // listing and its read is left out.
  base::Result<std::vector<NamedRegistryValue>, WindowsError> values() const;

  // Whether create_key made the key (false when it existed, and for open_key).
  bool created() const { return created_; }

 private:
  std::unique_ptr<RegistryKey> key_;
  bool created_ = false;
};

// The registry facility. The calls with the usual defaults (read access, the 64-bit view) are
// plain members; each implementation gives the full forms.
class Registry {
 public:
  virtual ~Registry() = default;

  // A missing key is error 2. An empty path opens the root itself.
  base::Result<RegKey, WindowsError> open_key(RegistryRoot root, std::string_view path,
                                              RegistryAccess access = RegistryAccess::read,
                                              RegistryView view = RegistryView::view_64) {
    return open_key_in(root, path, access, view);
  }
  // Opens the key for writing, creating it and any missing parents.
  base::Result<RegKey, WindowsError> create_key(RegistryRoot root, std::string_view path,
                                                RegistryView view = RegistryView::view_64) {
    return create_key_in(root, path, view);
  }
  // Deletes one key that has no subkeys (error 5 when it has some, 2 when it is missing).
  base::Result<void, WindowsError> delete_key(RegistryRoot root, std::string_view path,
                                              RegistryView view = RegistryView::view_64) {
    return delete_key_in(root, path, view);
  }
  // Deletes a key with everything below it. A root is never deleted: an empty path is refused with
  // E_INVALIDARG, as is one for delete_key.
  base::Result<void, WindowsError> delete_tree(RegistryRoot root, std::string_view path,
                                               RegistryView view = RegistryView::view_64) {
    return delete_tree_in(root, path, view);
  }

 private:
  virtual base::Result<RegKey, WindowsError> open_key_in(RegistryRoot root, std::string_view path,
                                                         RegistryAccess access,
                                                         RegistryView view) = 0;
  virtual base::Result<RegKey, WindowsError> create_key_in(RegistryRoot root,
                                                           std::string_view path,
                                                           RegistryView view) = 0;
  virtual base::Result<void, WindowsError> delete_key_in(RegistryRoot root, std::string_view path,
                                                         RegistryView view) = 0;
  virtual base::Result<void, WindowsError> delete_tree_in(RegistryRoot root,
                                                          std::string_view path,
                                                          RegistryView view) = 0;
};

// One value by key path and name.
base::Result<RegistryValue, WindowsError> read_registry_value(
    Registry& registry, RegistryRoot root, std::string_view path, std::string_view name,
    RegistryView view = RegistryView::view_64);
// Writes one value, creating its key as needed.
base::Result<void, WindowsError> write_registry_value(Registry& registry, RegistryRoot root,
                                                      std::string_view path, std::string_view name,
                                                      const RegistryValue& value,
                                                      RegistryView view = RegistryView::view_64);

}  // namespace pelmor::windows
