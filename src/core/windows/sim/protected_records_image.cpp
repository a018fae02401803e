// The image section "protected_records": {"<store>": {"<name>": "<text>", ...}, ...}, the
// records of the program's own guarded keys under HKLM\SOFTWARE\pelmorhq, each store in the
// order its records were made.
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_protected_records.hpp"

namespace pelmor::windows::sim {
namespace {

// Records are imported one by one, so those read before a refusal stay. A store with an empty
// object passes the checks but imports nothing.
ImageLoaded load_protected_records(const ImageJson& content, SimProtectedRecords& records) {
  const std::string where = "\"protected_records\"";
  if (!content.is_object()) return image_refusal(where + ": must be an object");
  for (const auto& [store, entries] : content.items()) {
    const std::string named = where + " store `" + store + "`";
    // The store's name is checked before its entries are walked, so no record is imported under a
    // refused name.
    if (!is_record_store_name(store)) return image_refusal(named + ": is not one key name");
    if (!entries.is_object()) return image_refusal(named + ": must be an object");
    for (const auto& [name, data] : entries.items()) {
      if (!data.is_string()) {
        return image_refusal(named + ": record `" + name + "` must be a string");
      }
      records.import_record(store, name, data.get<std::string>());
    }
  }
  return {};
}

void dump_protected_records(const SimProtectedRecords& records, ImageJson& image) {
  const auto stores = records.export_stores();
  if (stores.empty()) return;
  ImageJson section = ImageJson::object();
  for (const auto& store : stores) {
    ImageJson written = ImageJson::object();
    // Insertion into an ordered_json object keeps the records in the order export_stores gives
    // them, and the next load imports them in that order again.
    for (const auto& [name, data] : store.records) written[name] = data;
    section[store.name] = std::move(written);
  }
  // The section is attached only once it is complete, and an image without stores gets no section
  // at all.
  image["protected_records"] = std::move(section);
}

}  // namespace

std::span<const ImageSection<SimProtectedRecords>> image_sections(
    std::type_identity<SimProtectedRecords>) {
  // Static storage keeps the table alive behind the span that is returned.
  static constexpr ImageSection<SimProtectedRecords> kSections[] = {
      {"protected_records", load_protected_records, dump_protected_records}};
  return kSections;
}

}  // namespace pelmor::windows::sim
