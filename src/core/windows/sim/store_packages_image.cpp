// The image section "store_packages":
//   {"users": {"S-1-5-21-...": [{"full_name": "Vendor.App_1.2.3.4_x64__abc", "name": "Vendor.App",
//              "family_name": "Vendor.App_abc",
//              "version": "1.2.3.4", "display_name": "App", "publisher_display_name": "Vendor",
//              "type": "main", "signature": "store",
//              "install_folder": "C:\\Program Files\\WindowsApps\\...",
//              "missing_interfaces": ["IPackage8"]}]},
//    "removals": {"<full name>": {"extended_error": -2147024891, "error_text": "...",
//                 "activity_id": "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", "duration_ms": 4900}},
//    "registrations": {"file:///C:/Program%20Files/WindowsApps/.../AppxManifest.xml":
//                      {"extended_error": 0, ..., "package": {<a package as above>}}},
//    "package_manager2": false}
// "type" is main, framework, resource, bundle or optional; "signature" none, developer,
// enterprise, store or system. Every member of a package but "full_name", "name" and "version"
// is optional (defaults: empty texts, main, store, every interface), and so is every member of a
// removal (a success at once with a new activity identifier) and of a registration, which has the
// removal's members and the package it adds. A manifest without a registration entry cannot be
// opened. "package_manager2": false is a package manager without IPackageManager2.
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_store_packages.hpp"

namespace pelmor::windows::sim {
namespace {

// Pairs the spelling used in the image with the package type constant it stands for. Loading
// searches by text and dumping by value, so one row serves both directions.
struct StoreImageName {
  std::string_view text;
  std::uint32_t value;
};

// Matching is exact and case-sensitive, so "Main" is refused. Texts and values must each stay
// unique: neither search stops at its first hit, so the last equal row would win.
constexpr StoreImageName kStoreImageTypes[] = {{"main", kPackageTypesMain},
                                               {"framework", kPackageTypesFramework},
                                               {"resource", kPackageTypesResource},
                                               {"bundle", kPackageTypesBundle},
                                               {"optional", kPackageTypesOptional}};
// The position in this array is the number stored in `signature_kind`: "none" is 0, "store" is 3,
// "system" is 4. Reordering or inserting a text changes the meaning of stored kinds and breaks the
// literal 3 in dump_store_package.
constexpr std::string_view kStoreImageSignatures[] = {"none", "developer", "enterprise", "store",
                                                      "system"};
// The names `missing_interfaces` may hold; any other one makes the load refuse the package.
constexpr std::string_view kStoreImageInterfaces[] = {"IPackage2", "IPackage4", "IPackage8"};

// Fills `package` member by member and checks the values afterwards, so after a refusal it can be
// partly filled. Callers pass a fresh local and store it only on success. `where` is the path text
// that starts the refusal messages, so it should name the user and position, or the registration.
ImageLoaded load_store_package(const ImageJson& entry, const std::string& where,
                               SimStorePackage& package) {
  PELMOR_TRY_LOAD(only_members(entry,
                               {"full_name", "name", "family_name", "version", "display_name",
                                "publisher_display_name", "type", "signature", "install_folder",
                                "missing_interfaces"},
                               where));
  // This loop is what makes the three members mandatory. The reads below leave an absent member at
  // its preset value, so without the loop a package with no name would load quietly.
  for (std::string_view required : {"full_name", "name", "version"}) {
    if (!entry.contains(required)) {
      return image_refusal(where + ": member `" + std::string(required) + "` is missing");
    }
  }
  // These three are read as text first because the package stores them in parsed form. The initial
  // values of `type` and `signature` are the defaults for an absent member, and they pass through
  // the same lookups as given texts.
  std::string version;
  std::string type = "main";
  std::string signature = "store";
  PELMOR_TRY_LOAD(read_member(entry, "full_name", package.full_name, where));
  PELMOR_TRY_LOAD(read_member(entry, "name", package.name, where));
  PELMOR_TRY_LOAD(read_member(entry, "family_name", package.family_name, where));
  PELMOR_TRY_LOAD(read_member(entry, "version", version, where));
  PELMOR_TRY_LOAD(read_member(entry, "display_name", package.display_name, where));
  PELMOR_TRY_LOAD(
      read_member(entry, "publisher_display_name", package.publisher_display_name, where));
  PELMOR_TRY_LOAD(read_member(entry, "type", type, where));
  PELMOR_TRY_LOAD(read_member(entry, "signature", signature, where));
  PELMOR_TRY_LOAD(read_member(entry, "install_folder", package.install_folder, where));
  PELMOR_TRY_LOAD(read_member(entry, "missing_interfaces", package.missing_interfaces, where));
  auto parsed = parse_store_version(version);
  if (!parsed) return image_refusal(where + ": `version` must be four numbers joined by \".\"");
  package.version = *parsed;
  // The flag is needed because an unknown text would otherwise leave the package's earlier type in
  // place without any error.
  bool type_known = false;
  for (const StoreImageName& known : kStoreImageTypes) {
    if (known.text == type) {
      package.type = known.value;
      type_known = true;
    }
  }
  if (!type_known) return image_refusal(where + ": unknown `type` \"" + type + "\"");
  // An index loop is used here because the index itself is the result: "enterprise" is found at i
  // = 2 and stored as kind 2.
  bool signature_known = false;
  for (std::size_t i = 0; i < std::size(kStoreImageSignatures); ++i) {
    if (kStoreImageSignatures[i] == signature) {
      package.signature_kind = static_cast<std::int32_t>(i);
      signature_known = true;
    }
  }
  if (!signature_known) return image_refusal(where + ": unknown `signature` \"" + signature + "\"");
  // Each name is checked on its own, so an empty list passes and one unknown name refuses the
  // whole package.
  for (const std::string& name : package.missing_interfaces) {
    if (std::find(std::begin(kStoreImageInterfaces), std::end(kStoreImageInterfaces), name) ==
        std::end(kStoreImageInterfaces)) {
      return image_refusal(where + ": unknown interface \"" + name + "\"");
    }
  }
  return {};
}

// Shared by removals and registrations, which have the same outcome members. `registration` only
// widens the accepted member list by "package"; the caller reads that member itself, since
// SimDeploymentOutcome is not given it here.
ImageLoaded load_store_removal(const ImageJson& entry, const std::string& where,
                               SimDeploymentOutcome& outcome, bool registration = false) {
  if (registration) {
    PELMOR_TRY_LOAD(only_members(
        entry, {"extended_error", "error_text", "activity_id", "duration_ms", "package"}, where));
  } else {
    PELMOR_TRY_LOAD(only_members(
        entry, {"extended_error", "error_text", "activity_id", "duration_ms"}, where));
  }
  // Both numbers are read as 64-bit values so that the range checks below see what the image holds
  // before anything is narrowed.
  std::int64_t extended = 0;
  std::int64_t duration = 0;
  std::string activity;
  PELMOR_TRY_LOAD(read_member(entry, "extended_error", extended, where));
  PELMOR_TRY_LOAD(read_member(entry, "error_text", outcome.error_text, where));
  PELMOR_TRY_LOAD(read_member(entry, "activity_id", activity, where));
  PELMOR_TRY_LOAD(read_member(entry, "duration_ms", duration, where));
  // The code must be written in signed form: access denied is -2147024891, while the same bits
  // written unsigned, 2147942405, exceed INT32_MAX and are refused rather than wrapped.
  if (extended < INT32_MIN || extended > INT32_MAX) {
    return image_refusal(where + ": `extended_error` must be a signed 32-bit HRESULT");
  }
  if (duration < 0) return image_refusal(where + ": `duration_ms` must not be negative");
  outcome.extended_error = static_cast<std::int32_t>(extended);
  outcome.duration = std::chrono::milliseconds(duration);
  // Presence is tested, not content: a given identifier has to parse, while an absent one leaves
  // `activity_id` unset, and dump_store_outcome then writes none.
  if (entry.contains("activity_id")) {
    auto guid = parse_store_guid(activity);
    if (!guid) return image_refusal(where + ": `activity_id` is not a GUID");
    outcome.activity_id = *guid;
  }
  return {};
}

// Applies each user, removal and registration to `packages` as soon as it has been read. Nothing
// is rolled back, so a refusal leaves the entries before it in place.
ImageLoaded load_store_packages(const ImageJson& content, SimStorePackages& packages) {
  const std::string where = "\"store_packages\"";
  PELMOR_TRY_LOAD(
      only_members(content, {"users", "removals", "registrations", "package_manager2"}, where));
  // Absent means present support: the flag starts as true and is set in either case, so the value
  // does not depend on what `packages` held before.
  bool manager2 = true;
  PELMOR_TRY_LOAD(read_member(content, "package_manager2", manager2, where));
  packages.set_package_manager2(manager2);
  if (auto users = content.find("users"); users != content.end()) {
    if (!users->is_object()) return image_refusal(where + " `users`: must be an object");
    for (const auto& [sid, list] : users->items()) {
      const std::string user = where + " user `" + sid + "`";
      if (!list.is_array()) return image_refusal(user + ": must be an array");
      // A user's list is collected completely before it is handed over, so a bad package never
      // leaves that user with half a list. An empty array still registers the user, with no
      // packages.
      std::vector<SimStorePackage> read;
      for (std::size_t i = 0; i < list.size(); ++i) {
        SimStorePackage package;
        // Positions in messages count from 0, so the second entry of a user is reported as
        // "package 1".
        PELMOR_TRY_LOAD(load_store_package(list[i], user + " package " + std::to_string(i),
                                           package));
        read.push_back(std::move(package));
      }
      packages.set_user_packages(sid, std::move(read));
    }
  }
  if (auto removals = content.find("removals"); removals != content.end()) {
    if (!removals->is_object()) return image_refusal(where + " `removals`: must be an object");
    // The key is the package's full name. It is not compared with the users' packages, so an
    // outcome may be given for a name no user has.
    for (const auto& [full_name, entry] : removals->items()) {
      SimDeploymentOutcome outcome;
      PELMOR_TRY_LOAD(load_store_removal(entry, where + " removal `" + full_name + "`", outcome));
      packages.set_removal_outcome(full_name, std::move(outcome));
    }
  }
  if (auto registrations = content.find("registrations"); registrations != content.end()) {
    if (!registrations->is_object()) {
      return image_refusal(where + " `registrations`: must be an object");
    }
    for (const auto& [uri, entry] : registrations->items()) {
      const std::string at = where + " registration `" + uri + "`";
      SimRegistrationOutcome outcome;
      // Reads only the deployment part; the `true` lets "package" through the member check so that
      // it can be handled below.
      PELMOR_TRY_LOAD(load_store_removal(entry, at, outcome.deployment, true));
      // Without this member `outcome.package` stays empty, which differs from a package with
      // default values. When it is given, it must meet the same rules as a user's package,
      // required members included.
      if (auto package = entry.find("package"); package != entry.end()) {
        SimStorePackage added;
        PELMOR_TRY_LOAD(load_store_package(*package, at + " package", added));
        outcome.package = std::move(added);
      }
      packages.set_registration_outcome(uri, std::move(outcome));
    }
  }
  return {};
}

// Inverse of load_store_package. Members equal to the load defaults are left out, while the three
// required ones are always written, because the result could not be loaded again without them.
ImageJson dump_store_package(const SimStorePackage& package) {
  ImageJson written = ImageJson::object();
  written["full_name"] = package.full_name;
  written["name"] = package.name;
  if (!package.family_name.empty()) written["family_name"] = package.family_name;
  written["version"] = store_version_text(package.version);
  if (!package.display_name.empty()) written["display_name"] = package.display_name;
  if (!package.publisher_display_name.empty()) {
    written["publisher_display_name"] = package.publisher_display_name;
  }
  // The main type is left out because loading assumes it. The value must equal a row exactly; one
  // that matches no row writes no "type".
  for (const StoreImageName& known : kStoreImageTypes) {
    if (known.value == package.type && package.type != kPackageTypesMain) {
      written["type"] = known.text;
    }
  }
  // 3 is the index of "store", the load default, and has to follow that array and the default in
  // load_store_package. The two bounds keep the array access valid for kinds outside 0 to 4.
  if (package.signature_kind != 3 && package.signature_kind >= 0 &&
      package.signature_kind < static_cast<std::int32_t>(std::size(kStoreImageSignatures))) {
    written["signature"] = kStoreImageSignatures[package.signature_kind];
  }
  if (!package.install_folder.empty()) written["install_folder"] = package.install_folder;
  if (!package.missing_interfaces.empty()) {
    written["missing_interfaces"] = package.missing_interfaces;
  }
  return written;
}

// Writes only what differs from an immediate success, so such an outcome becomes an empty object.
// The callers still store that object under its key, because the entry's existence carries
// meaning: a manifest without one cannot be opened.
ImageJson dump_store_outcome(const SimDeploymentOutcome& outcome) {
  ImageJson entry = ImageJson::object();
  if (outcome.extended_error != 0) entry["extended_error"] = outcome.extended_error;
  if (!outcome.error_text.empty()) entry["error_text"] = outcome.error_text;
  if (outcome.activity_id) entry["activity_id"] = store_guid_text(*outcome.activity_id);
  if (outcome.duration.count() != 0) entry["duration_ms"] = outcome.duration.count();
  return entry;
}

void dump_store_packages(const SimStorePackages& packages, ImageJson& image) {
  const SimStorePackages::Users users = packages.users();
  const SimStorePackages::Outcomes outcomes = packages.removal_outcomes();
  const SimStorePackages::Registrations registrations = packages.registration_outcomes();
  const bool manager2 = packages.package_manager2();
  // With everything at its default no section is written at all. A missing package manager 2 alone
  // is enough to produce one, since loading would otherwise restore it as present.
  if (users.empty() && outcomes.empty() && registrations.empty() && manager2) return;
  ImageJson section = ImageJson::object();
  if (!users.empty()) {
    ImageJson written = ImageJson::object();
    for (const auto& [sid, list] : users) {
      ImageJson entries = ImageJson::array();
      for (const SimStorePackage& package : list) entries.push_back(dump_store_package(package));
      written[sid] = std::move(entries);
    }
    section["users"] = std::move(written);
  }
  if (!outcomes.empty()) {
    ImageJson written = ImageJson::object();
    for (const auto& [full_name, outcome] : outcomes) {
      written[full_name] = dump_store_outcome(outcome);
    }
    section["removals"] = std::move(written);
  }
  if (!registrations.empty()) {
    ImageJson written = ImageJson::object();
    for (const auto& [uri, outcome] : registrations) {
      ImageJson entry = dump_store_outcome(outcome.deployment);
      // Mirrors the loader: the key appears only when the registration adds a package.
      if (outcome.package) entry["package"] = dump_store_package(*outcome.package);
      written[uri] = std::move(entry);
    }
    section["registrations"] = std::move(written);
  }
  if (!manager2) section["package_manager2"] = false;
  image["store_packages"] = std::move(section);
}

}  // namespace

// The unused tag argument selects this overload by state type. The table is static, so the
// returned span stays valid after the call.
std::span<const ImageSection<SimStorePackages>> image_sections(
    std::type_identity<SimStorePackages>) {
  static constexpr ImageSection<SimStorePackages> kSections[] = {
      {"store_packages", load_store_packages, dump_store_packages}};
  return kSections;
}

}  // namespace pelmor::windows::sim
