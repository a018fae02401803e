// The extension scan over a tree on disk through the host-folder file system as drive X: four
// Chromium browsers (Chrome, Edge and Brave by their rows, Vivaldi found by the walk) of five
// profiles with 40 extensions each, and two Firefox browsers (Firefox by its row, Waterfox found
// by the walk) of three profiles with 20 add-ons each, half of them .xpi archives. The runtime
// has one thread for blocking work and the data-parallel pool one thread, so both sides run one
// call at a time. Timed against a plain loop in the same iteration that makes the same facility
// calls (both detection walks, every listing, metadata query, open and read, the locale files
// that miss included, the per-user folder rule's final path and long form of each base folder and
// profiles folder) and inflates the same archive entries, parsing nothing (counter
// scan_over_calls, goal: at most 2). Before timing, both run once over a file system that counts
// the listings, metadata queries, resolved paths and opens, and must make as many of each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "core/runtime/parallel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/forwarding_file_system.hpp"
#include "core/windows/host/host_folder_file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/extensions/mod.hpp"

namespace {

using namespace pelmor;

// These sizes fix both the tree and the expected count: 4 x 5 x 40 = 800 Chromium extensions and 2
// x 3 x 20 = 120 Firefox add-ons.
constexpr int kChromiumProfiles = 5;
constexpr int kChromiumExtensions = 40;
constexpr int kFirefoxProfiles = 3;
constexpr int kFirefoxAddons = 20;

// Creates the missing parent folders first, so callers can write files in any order. An existing
// file is replaced.
void extensions_bench_write(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // A short write counts as a failure too, because a truncated manifest or archive would change
  // what the scan finds.
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!whole) throw std::runtime_error("cannot write " + path);
}

// Bytes that do not compress to nothing, as an icon's do not.
std::string extensions_bench_icon(std::uint32_t seed, std::size_t size) {
  // The eight-byte PNG signature. The hex escape ends at the P, which is not a hex digit. A size
  // below 8 still yields these eight bytes.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run; seed 0
  // starts from state 1.
  std::uint32_t state = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    state = state * 1664525u + 1013904223u;
    // Takes bits 24 to 29 of the state, since the low bits of such a generator repeat after short
    // periods. The values run from 0 to 63, so deflate can still save about a quarter.
    bytes.push_back(static_cast<char>((state >> 24) & 0x3f));
  }
  return bytes;
}

// The name and description are placeholders, so a reader has to open the locale files to resolve
// them. icon_member is pasted in unquoted and must be a complete JSON object.
std::string extensions_bench_manifest(const std::string& version, std::string_view icon_member) {
  return "{\n  \"manifest_version\": 3,\n  \"name\": \"__MSG_appName__\",\n"
         "  \"description\": \"__MSG_appDesc__\",\n  \"version\": \"" +
         version + "\",\n  \"default_locale\": \"en\",\n  \"icons\": " + std::string(icon_member) +
         ",\n  \"permissions\": [\"storage\", \"tabs\", \"contextMenus\", \"alarms\"],\n"
         "  \"background\": {\"service_worker\": \"background.js\"},\n"
         "  \"content_scripts\": [{\"matches\": [\"<all_urls>\"], \"js\": [\"content.js\"]}]\n}\n";
}

// The keys appName and appDesc must match the __MSG_ placeholders in the manifest. The number n
// makes the texts differ between extensions.
std::string extensions_bench_messages(int n) {
  return "{\n  \"appName\": {\"message\": \"Helper Extension " + std::to_string(n) +
         "\", \"description\": \"The name in the store.\"},\n"
         "  \"appDesc\": {\"message\": \"Makes pages of site " +
         std::to_string(n) +
         " easier to read and keeps their settings.\"},\n"
         "  \"optionsTitle\": {\"message\": \"Options\"},\n"
         "  \"saved\": {\"message\": \"Your settings have been saved.\"}\n}\n";
}

// ZIP fields are little-endian, so the low byte goes first: 0x0021 becomes 21 00.
void extensions_bench_put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void extensions_bench_put32(std::string& out, std::uint32_t value) {
  // Shifts of 0, 8, 16 and 24 emit the low byte first: 0x04034b50 becomes 50 4b 03 04, the "PK"
  // mark at the start of a ZIP entry.
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Where an entry's deflated bytes lie in its archive.
struct ExtensionsBenchSpan {
  // Counted from the start of the archive to the packed bytes, past the local header and the name.
  std::size_t offset = 0;
  std::size_t compressed = 0;
  std::size_t size = 0;
};

// A ZIP archive of deflated entries, and where each entry's data lies.
struct ExtensionsBenchArchive {
  std::string bytes;
  std::map<std::string, ExtensionsBenchSpan> spans;
};

// Packs the data in one call. The output is a bare deflate stream, the form that a ZIP entry
// holds.
std::string extensions_bench_deflate(std::string_view data) {
  z_stream stream{};
  // Negative window bits select raw deflate with no zlib header or checksum. The plain loop's
  // inflate passes the same -15 and could not read the stream otherwise.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound is large enough for a single Z_FINISH call to complete, so no output loop is needed.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // The cast only satisfies zlib's non-const pointer type; deflate does not write to its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // Cuts the buffer from the bound to the bytes produced. total_out is read while the stream is
  // still open.
  out.resize(stream.total_out);
  // Ends the stream before the status is checked, so that zlib's state is freed on the throwing
  // path as well.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Writes the local headers and packed data straight into the archive while gathering the central
// directory in a separate string, which is appended once all the data is in place. Names, counts
// and sizes must fit the format's 16- and 32-bit fields, as nothing here checks them.
ExtensionsBenchArchive extensions_bench_zip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  ExtensionsBenchArchive archive;
  std::string directory;
  for (const auto& [name, data] : entries) {
    const std::string packed = extensions_bench_deflate(data);
    // The checksum covers the data before compression, as ZIP requires.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before anything of this entry is written, because the directory must point at the
    // start of the local header.
    const auto header_offset = static_cast<std::uint32_t>(archive.bytes.size());
    std::string& out = archive.bytes;
    // Local file header, 30 bytes before the name. Field order and widths are fixed by the format,
    // so a field added or dropped shifts everything after it.
    extensions_bench_put32(out, 0x04034b50);
    extensions_bench_put16(out, 20);
    extensions_bench_put16(out, 0);
    // Method 8 is deflate and has to agree with how the data was packed.
    extensions_bench_put16(out, 8);
    extensions_bench_put16(out, 0);
    // A packed date of month 1, day 1 in year 0 of the format (1 x 32 + 1 = 33). A zero here would
    // name no valid day.
    extensions_bench_put16(out, 0x21);
    extensions_bench_put32(out, crc);
    // Packed size first, then the original size; the same order is repeated in the directory
    // record.
    extensions_bench_put32(out, static_cast<std::uint32_t>(packed.size()));
    extensions_bench_put32(out, static_cast<std::uint32_t>(data.size()));
    extensions_bench_put16(out, static_cast<std::uint16_t>(name.size()));
    extensions_bench_put16(out, 0);
    out += name;
    // Must stay between the name and the data, so that out.size() is the data's offset. For the
    // first entry, manifest.json, that is 30 header bytes + 13 name bytes = 43.
    archive.spans[name] = {out.size(), packed.size(), data.size()};
    out += packed;
    // The entry's central directory record, 46 bytes before the name. It repeats the method, date,
    // checksum and sizes of the local header, and the two have to agree.
    extensions_bench_put32(directory, 0x02014b50);
    extensions_bench_put16(directory, 20);
    extensions_bench_put16(directory, 20);
    extensions_bench_put16(directory, 0);
    extensions_bench_put16(directory, 8);
    extensions_bench_put16(directory, 0);
    extensions_bench_put16(directory, 0x21);
    extensions_bench_put32(directory, crc);
    extensions_bench_put32(directory, static_cast<std::uint32_t>(packed.size()));
    extensions_bench_put32(directory, static_cast<std::uint32_t>(data.size()));
    extensions_bench_put16(directory, static_cast<std::uint16_t>(name.size()));
    // Zeros for the extra field length, comment length, disk number and internal attributes,
    // followed by 32 bits of external attributes.
    extensions_bench_put16(directory, 0);
    extensions_bench_put16(directory, 0);
    extensions_bench_put16(directory, 0);
    extensions_bench_put16(directory, 0);
    extensions_bench_put32(directory, 0);
    extensions_bench_put32(directory, header_offset);
    directory += name;
  }
  // Read before the directory is appended; afterwards the size would point at its end.
  const auto directory_offset = static_cast<std::uint32_t>(archive.bytes.size());
  archive.bytes += directory;
  // The end record, by which a reader finds the directory. The entry count appears twice, for this
  // disk and for the whole archive, and the final zero says that no comment follows.
  extensions_bench_put32(archive.bytes, 0x06054b50);
  extensions_bench_put16(archive.bytes, 0);
  extensions_bench_put16(archive.bytes, 0);
  extensions_bench_put16(archive.bytes, static_cast<std::uint16_t>(entries.size()));
  extensions_bench_put16(archive.bytes, static_cast<std::uint16_t>(entries.size()));
  extensions_bench_put32(archive.bytes, static_cast<std::uint32_t>(directory.size()));
  extensions_bench_put32(archive.bytes, directory_offset);
  extensions_bench_put16(archive.bytes, 0);
  return archive;
}

// A Chromium extension id: 32 letters a to p.
std::string extensions_bench_id(int browser, int profile, int extension) {
  std::string id;
  // Gives each extension its own seed as long as profile stays below 100 and extension below 1000:
  // browser 2, profile 3, extension 17 gives 203017.
  std::uint32_t state = static_cast<std::uint32_t>(browser * 100000 + profile * 1000 + extension);
  for (int i = 0; i < 32; ++i) {
    state = state * 1664525u + 1013904223u;
    // Four bits, 0 to 15, map onto the letters a to p.
    id.push_back(static_cast<char>('a' + ((state >> 20) & 0x0f)));
  }
  return id;
}

// The position of a row in the table below also serves as the browser number that seeds its
// extension ids.
struct ExtensionsBenchChromium {
  const char* user_data;  // below Local
};
// The first three rows are also roots that the plain loop visits directly; Vivaldi it visits only
// after the walks. A row added here needs a matching call in ExtensionsCalls::run and a new
// expected count.
constexpr ExtensionsBenchChromium kExtensionsBenchChromium[] = {
    {"Google/Chrome/User Data"},
    {"Microsoft/Edge/User Data"},
    {"BraveSoftware/Brave-Browser/User Data"},
    {"Vivaldi/User Data"}};
constexpr const char* kExtensionsBenchFirefox[] = {"Mozilla/Firefox/Profiles", "Waterfox/Profiles"};

// The tree, made once per process and removed at exit, and the archives' layouts by host path.
class ExtensionsTree {
 public:
  // Writes all the browsers' folders. The JSON files are built as strings alongside the extension
  // folders, so that the ids recorded in them match the folder names on disk.
  ExtensionsTree() {
    const std::string local = made_.path() + "/Local/";
    const std::string roaming = made_.path() + "/Roaming/";
    int browser = 0;
    for (const ExtensionsBenchChromium& row : kExtensionsBenchChromium) {
      const std::string user_data = local + row.user_data;
      // Opens three objects, which the "}}}" after the profile loop closes.
      std::string local_state =
          "{\"browser\": {\"enabled_labs_experiments\": []}, "
          "\"profile\": {\"info_cache\": {";
      for (int p = 0; p < kChromiumProfiles; ++p) {
        // Folder names run Default, Profile 1 to Profile 4, while the display names count from
        // one: Profile 1 is "Person 2".
        const std::string folder = p == 0 ? "Default" : "Profile " + std::to_string(p);
        if (p > 0) local_state += ", ";
        local_state += "\"" + folder + "\": {\"name\": \"Person " + std::to_string(p + 1) +
                       "\", \"avatar_icon\": \"chrome://theme/IDR_PROFILE_AVATAR_26\"}";
        std::string settings;
        for (int e = 0; e < kChromiumExtensions; ++e) {
          const std::string id = extensions_bench_id(browser, p, e);
          if (e > 0) settings += ",\n";
          // Extensions 3, 10, 17, 24, 31 and 38 get state 0. They still belong to the expected
          // count, which takes all 40.
          settings += "      \"" + id + "\": {\"state\": " + (e % 7 == 3 ? "0" : "1") +
                      ", \"location\": 1, \"install_time\": \"13320000000000000\"}";
          // The folder name carries a "_0" suffix that the manifest's version lacks: folder
          // 1.5.0_0 holds version 1.5.0.
          const std::string version = "1." + std::to_string(e) + ".0_0";
          const std::string base = user_data + "/" + folder + "/Extensions/" + id + "/" + version;
          extensions_bench_write(
              base + "/manifest.json",
              extensions_bench_manifest("1." + std::to_string(e) + ".0",
                                        "{\"16\": \"icons/16.png\", \"48\": \"icons/48.png\", "
                                        "\"128\": \"icons/128.png\"}"));
          extensions_bench_write(base + "/_locales/en/messages.json", extensions_bench_messages(e));
          // The plain loop reads this largest icon. The 48-pixel icon and the script are there for
          // bulk, and it opens neither.
          extensions_bench_write(base + "/icons/128.png", extensions_bench_icon(e, 6000));
          extensions_bench_write(base + "/icons/48.png", extensions_bench_icon(e + 1, 2000));
          extensions_bench_write(base + "/background.js", std::string(4000, 'x'));
        }
        // Wraps the collected settings, keyed by extension id, into the profile's Preferences
        // file.
        extensions_bench_write(user_data + "/" + folder + "/Preferences",
                               "{\"extensions\": {\"settings\": {\n" + settings +
                                   "\n}}, \"browser\": {\"window_placement\": {\"left\": 10}}}");
      }
      local_state += "}}}";
      extensions_bench_write(user_data + "/Local State", local_state);
      // A folder beside the profiles that is not one. The plain loop spends one metadata query on
      // it and then passes it over.
      std::filesystem::create_directories(user_data + "/Crashpad");
      ++browser;
    }
    for (const char* row : kExtensionsBenchFirefox) {
      const std::string profiles = roaming + row;
      for (int p = 0; p < kFirefoxProfiles; ++p) {
        // Yields folders such as k0x9q.default-release and k1x9q.work-1.
        const std::string profile = profiles + "/k" + std::to_string(p) + "x9q." +
                                    (p == 0 ? "default-release" : "work-" + std::to_string(p));
        std::string addons = "{\"schemaVersion\": 36, \"addons\": [";
        for (int a = 0; a < kFirefoxAddons; ++a) {
          const std::string id = "addon" + std::to_string(a) + "@example.org";
          if (a > 0) addons += ", ";
          // Add-ons 2, 7, 12 and 17 are inactive, yet they too are part of the expected 20 per
          // profile.
          addons += "{\"id\": \"" + id + "\", \"active\": " + (a % 5 == 2 ? "false" : "true") +
                    ", \"userDisabled\": false, \"appDisabled\": false, \"type\": \"extension\"}";
          const std::string manifest =
              extensions_bench_manifest("2." + std::to_string(a), "{\"48\": \"icons/icon48.png\"}");
          // Even numbers become .xpi archives and odd ones unpacked folders, ten of each per
          // profile.
          if (a % 2 == 0) {
            const std::string path = profile + "/extensions/" + id + ".xpi";
            ExtensionsBenchArchive archive = extensions_bench_zip(
                {{"manifest.json", manifest},
                 {"_locales/en/messages.json", extensions_bench_messages(a)},
                 {"_locales/de/messages.json", extensions_bench_messages(a + 100)},
                 {"icons/icon48.png", extensions_bench_icon(a, 3000)},
                 {"background.js", std::string(6000, 'y')},
                 {"content.js", std::string(3000, 'z')}});
            extensions_bench_write(path, archive.bytes);
            // The key is the bare file name, which recurs in all six Firefox profiles, so later
            // profiles overwrite earlier spans. That holds only because the archive's content
            // depends on the add-on number alone; content that varied by profile would need the
            // full path as key.
            archives_[id + ".xpi"] = std::move(archive.spans);
          } else {
            const std::string base = profile + "/extensions/" + id;
            extensions_bench_write(base + "/manifest.json", manifest);
            extensions_bench_write(base + "/_locales/en/messages.json",
                                   extensions_bench_messages(a));
            extensions_bench_write(base + "/icons/icon48.png", extensions_bench_icon(a, 3000));
            extensions_bench_write(base + "/background.js", std::string(4000, 'x'));
          }
        }
        addons += "]}";
        extensions_bench_write(profile + "/extensions.json", addons);
        // Part of an ordinary profile; the plain loop does not read it.
        extensions_bench_write(profile + "/prefs.js", "user_pref(\"browser.startup.page\", 3);\n");
      }
    }
  }

  const std::string& root() const { return made_.path(); }
  // The spans of an archive's entries by its file name.
  const std::map<std::string, ExtensionsBenchSpan>& spans(const std::string& name) const {
    // Throws std::out_of_range for a name that the tree did not write.
    return archives_.at(name);
  }

 private:
  bench::MadeFolder made_{"pelmor-extensions-bench"};
  std::map<std::string, std::map<std::string, ExtensionsBenchSpan>> archives_;
};

// Built on the first call and shared by later ones, so the repeated runs of the benchmark reuse
// one tree.
const ExtensionsTree& extensions_tree() {
  static const ExtensionsTree made;
  return made;
}

// The plain loop: the scan's facility calls, in its order, with nothing parsed.
class ExtensionsCalls {
 public:
  // Keeps references only: the file system and the tree must outlive this object.
  ExtensionsCalls(windows::FileSystem& files, const ExtensionsTree& tree)
      : files_(files), tree_(tree) {}

  std::size_t run() {
    // One object serves all timed iterations, so the count starts afresh on each run.
    found_ = 0;
    // The four rows: whether each is installed.
    const char* const known[] = {"X:\\Local\\Google\\Chrome\\User Data",
                                 "X:\\Roaming\\Mozilla\\Firefox\\Profiles",
                                 "X:\\Local\\Microsoft\\Edge\\User Data",
                                 "X:\\Local\\BraveSoftware\\Brave-Browser\\User Data"};
    for (const char* root : known) (void)files_.metadata(root, windows::LinkMode::no_follow);
    // The order is Chrome, Firefox, Edge, Brave, as in the array above.
    chromium(known[0]);
    firefox(known[1]);
    chromium(known[2]);
    chromium(known[3]);
    // Both walks, then the browsers only they found.
    detect("X:\\Local", "User Data", "Extensions");
    detect("X:\\Roaming", "Profiles", "extensions");
    // Known by path here, since detect() makes its calls without returning what it met.
    chromium("X:\\Local\\Vivaldi\\User Data");
    firefox("X:\\Roaming\\Waterfox\\Profiles");
    return found_;
  }

 private:
  // A file that is missing or unreadable yields nothing, but the attempt to open it is still a
  // call and is counted as one. DoNotOptimize keeps the bytes from being optimised away.
  void read(const std::string& path, std::uint64_t limit) {
    if (auto bytes = windows::read_file(files_, path, limit))
      benchmark::DoNotOptimize(bytes->data());
  }

  // Costs one metadata query per call. Calling it twice on the same path is therefore not
  // redundant: the number of queries has to equal the scan's.
  bool is_folder(const std::string& path) {
    auto metadata = files_.metadata(path, windows::LinkMode::follow);
    return metadata && metadata->is_directory();
  }

  // Where a folder the environment leads to really lies.
  void judge(const std::string& folder) {
    (void)files_.resolved_path(folder);
    (void)files_.long_path(folder);
  }

  // Returns full paths, and an empty list when the folder cannot be listed, so callers need no
  // error branch.
  std::vector<std::string> list(const std::string& folder) {
    std::vector<std::string> paths;
    if (auto entries = files_.list_directory(folder)) {
      for (const windows::DirectoryEntry& entry : *entries)
        paths.push_back(folder + "\\" + entry.name);
    }
    return paths;
  }

  // An icon's checks and read, and a localised text's two locale files.
  void icon(const std::string& folder, const std::string& file) {
    (void)files_.metadata(file, windows::LinkMode::no_follow);
    (void)files_.resolved_path(folder);
    (void)files_.resolved_path(file);
    (void)files_.metadata(file, windows::LinkMode::follow);
    read(file, 2 << 20);
  }
  void texts(const std::string& folder) {
    // Once for the name and once for the description. The tree has no en-US folder, so each pass
    // makes one open that fails and one that succeeds: four opens per unpacked extension.
    for (int text = 0; text < 2; ++text) {
      read(folder + "\\_locales\\en-US\\messages.json", 4 << 20);
      read(folder + "\\_locales\\en\\messages.json", 4 << 20);
    }
  }

  // Works through one user-data folder: its Local State, then for each profile the Preferences,
  // the choice of version folders, and the files of each chosen version.
  void chromium(const std::string& root) {
    (void)files_.metadata(root, windows::LinkMode::follow);
    judge(root);
    (void)files_.metadata(root + "\\Local State", windows::LinkMode::follow);
    read(root + "\\Local State", 64 << 20);
    for (const std::string& profile : list(root)) {
      // The folder query comes first, so files such as Local State and the Crashpad folder cost
      // one query each before being skipped.
      if (!is_folder(profile) || profile.ends_with("\\Crashpad")) continue;
      const std::string extensions = profile + "\\Extensions";
      // This query and the one on the next line ask the same thing. Both are needed, or the
      // metadata count would fall short of the scan's and the benchmark would be skipped.
      if (!is_folder(extensions)) continue;
      (void)is_folder(extensions);
      (void)files_.metadata(profile + "\\Preferences", windows::LinkMode::follow);
      read(profile + "\\Preferences", 64 << 20);
      // All versions are chosen before any manifest is read, which keeps the queries and the reads
      // in two separate passes.
      std::vector<std::string> chosen;
      for (const std::string& extension : list(extensions)) {
        if (!is_folder(extension)) continue;
        for (const std::string& version : list(extension)) {
          if (!is_folder(version)) continue;
          // A version folder without a manifest is passed over and not counted.
          if (!files_.metadata(version + "\\manifest.json", windows::LinkMode::follow)) continue;
          chosen.push_back(version);
        }
      }
      for (const std::string& version : chosen) {
        read(version + "\\manifest.json", 4 << 20);
        icon(version, version + "\\icons\\128.png");
        texts(version);
        // Counts version folders; the tree holds one per extension, so this equals the number of
        // extensions.
        ++found_;
      }
    }
  }

  // Unpacks one entry at the place recorded when the archive was written, so no ZIP directory is
  // parsed. The member has the same name as zlib's function and hides it, hence the "::" on the
  // call inside.
  void inflate(const std::string& archive, const ExtensionsBenchSpan& span) {
    std::string out(span.size, '\0');
    z_stream stream{};
    // Raw deflate, matching the -15 used for packing.
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + span.offset));
    stream.avail_in = static_cast<uInt>(span.compressed);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    // The output has the entry's exact original size, so one Z_FINISH call is enough.
    stream.avail_out = static_cast<uInt>(out.size());
    (void)::inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    benchmark::DoNotOptimize(out.data());
  }

  // Works through one profiles folder. Unlike the Chromium side there are no version folders: each
  // entry of "extensions" is itself an add-on, either an archive or a folder.
  void firefox(const std::string& root) {
    (void)files_.metadata(root, windows::LinkMode::follow);
    judge(root);
    for (const std::string& profile : list(root)) {
      if (!is_folder(profile)) continue;
      const std::string extensions = profile + "\\extensions";
      if (!is_folder(extensions)) continue;
      (void)is_folder(extensions);
      read(profile + "\\extensions.json", 64 << 20);
      std::vector<std::string> entries;
      for (const std::string& entry : list(extensions)) {
        // Archives and folders both pass, as only the existence of the entry is asked for.
        if (files_.metadata(entry, windows::LinkMode::follow)) entries.push_back(entry);
      }
      for (const std::string& entry : entries) {
        ++found_;
        if (entry.ends_with(".xpi")) {
          auto bytes = windows::read_file(files_, entry, 64 << 20);
          if (!bytes) continue;
          const auto& spans = tree_.spans(entry.substr(entry.rfind('\\') + 1));
          inflate(*bytes, spans.at("manifest.json"));
          // Inflated twice, for the name and for the description, as texts() reads its files
          // twice. The German messages stay packed.
          inflate(*bytes, spans.at("_locales/en/messages.json"));
          inflate(*bytes, spans.at("_locales/en/messages.json"));
          inflate(*bytes, spans.at("icons/icon48.png"));
          // An archive is one open in total; the calls below are for unpacked folders.
          continue;
        }
        (void)files_.metadata(entry + "\\manifest.json", windows::LinkMode::follow);
        read(entry + "\\manifest.json", 4 << 20);
        icon(entry, entry + "\\icons\\icon48.png");
        texts(entry);
      }
    }
  }

  // One detection: the base folder, and the walk to depth 4 that looks into each root it meets.
  void detect(const std::string& base, std::string_view root_name, std::string_view extensions) {
    (void)files_.metadata(base, windows::LinkMode::follow);
    judge(base);
    walk(base, 0, root_name, extensions);
  }
  void walk(const std::string& folder, int depth, std::string_view root_name,
            std::string_view extensions) {
    auto listing = files_.list_directory(folder);
    if (!listing) return;
    for (const windows::DirectoryEntry& entry : *listing) {
      const std::string path = folder + "\\" + entry.name;
      if (entry.name == root_name && entry.is_directory()) {
        if (auto profiles = files_.list_directory(path)) {
          for (const windows::DirectoryEntry& profile : *profiles) {
            if (!profile.is_directory()) continue;
            // Stops at the first profile that has an extensions folder, so the number of queries
            // depends on the order of the listing.
            if (is_folder(path + "\\" + profile.name + "\\" + std::string(extensions))) break;
          }
        }
      }
      // Folders down to depth 3 are listed. For Chrome, Google is depth 1, Chrome depth 2 and User
      // Data depth 3, so the profiles are seen but not entered by the walk. The root has then been
      // listed twice, once for its profiles and once as an ordinary folder.
      if (entry.is_directory() && !entry.is_name_surrogate() && depth + 1 < 4) {
        walk(path, depth + 1, root_name, extensions);
      }
    }
  }

  windows::FileSystem& files_;
  const ExtensionsTree& tree_;
  std::size_t found_ = 0;
};

// The calls of each kind made through it, so that the plain loop is seen to make the scan's.
class CountingFileSystem final : public windows::ForwardingFileSystem {
 public:
  // Calls not overridden here, long_path among them, are not counted and so take no part in the
  // comparison.
  explicit CountingFileSystem(windows::FileSystem& inner) : ForwardingFileSystem(inner) {}

  struct Counts {
    std::size_t listings = 0;
    std::size_t metadata = 0;
    std::size_t resolved = 0;
    std::size_t opens = 0;
    // Compares all four counts, so one differing kind is enough to make the runs unequal.
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  // Reads and clears each counter, so the next side starts from zero. The four exchanges are
  // separate steps, not one snapshot, so it is called only between runs.
  Counts take() {
    Counts counts{listings_.exchange(0), metadata_.exchange(0), resolved_.exchange(0),
                  opens_.exchange(0)};
    return counts;
  }

  base::Result<std::vector<windows::DirectoryEntry>, windows::WindowsError> list_directory(
      std::string_view path) override {
    // Counted before forwarding, here and in the other overrides, so calls that fail count as
    // well; the locale files that miss depend on this.
    ++listings_;
    return inner_.list_directory(path);
  }
  base::Result<windows::FileMetadata, windows::WindowsError> metadata(
      std::string_view path, windows::LinkMode links) override {
    ++metadata_;
    return inner_.metadata(path, links);
  }
  base::Result<std::string, windows::WindowsError> resolved_path(std::string_view path) override {
    ++resolved_;
    return inner_.resolved_path(path);
  }
  base::Result<std::unique_ptr<windows::ReadableFile>, windows::WindowsError> open_for_read(
      std::string_view path, windows::LinkMode links) override {
    ++opens_;
    return inner_.open_for_read(path, links);
  }

 private:
  // Atomic because the scan may make its calls on the runtime's or the pool's threads.
  std::atomic<std::size_t> listings_{0};
  std::atomic<std::size_t> metadata_{0};
  std::atomic<std::size_t> resolved_{0};
  std::atomic<std::size_t> opens_{0};
};

std::size_t extensions_bench_count(
    const uninstaller::extensions::BrowserExtensionsResponse& response) {
  std::size_t count = 0;
  for (const auto& browser : response.browsers) {
    for (const auto& profile : browser.profiles) count += profile.extensions.size();
  }
  return count;
}

// Sets up both sides on one tree, proves once that they make equally many calls, and only then
// times them.
void BM_ExtensionScanAgainstCalls(benchmark::State& state) {
  const ExtensionsTree& made = extensions_tree();
  std::shared_ptr<windows::FileSystem> files =
      windows::host::make_host_folder_file_system(made.root(), 'X');
  auto sim = std::make_shared<windows::sim::SimMachine>();
  // The pointer shares ownership of the simulated machine while pointing at the environment inside
  // it, so the machine lives as long as any holder of the environment.
  std::shared_ptr<windows::Environment> environment(sim, &sim->machine().environment());
  if (!environment->set("LOCALAPPDATA", "X:\\Local") ||
      !environment->set("APPDATA", "X:\\Roaming")) {
    state.SkipWithError("cannot set the environment");
    return;
  }
  auto system =
      std::make_shared<const windows::SystemFolders>(windows::system_folders(sim->machine()));
  runtime::RuntimeOptions options;
  options.worker_threads = 1;
  options.max_blocking_threads = 1;
  runtime::Runtime runtime(options);
  auto pool = std::make_shared<runtime::ParallelPool>(1);
  ExtensionsCalls calls(*files, made);
  // 4 x 5 x 40 + 2 x 3 x 20 = 920. The scan and the plain loop must both reach it.
  constexpr std::size_t kExpected =
      4 * kChromiumProfiles * kChromiumExtensions + 2 * kFirefoxProfiles * kFirefoxAddons;
  {
    // Once, untimed: the plain loop makes as many calls of each kind as the scan.
    auto counting = std::make_shared<CountingFileSystem>(*files);
    auto scan = runtime::block_on(runtime, uninstaller::extensions::scan_browser_extensions(
                                               environment, counting, system, pool));
    // Has to be taken before the plain loop runs on the same counting file system, or the two
    // sides' calls would add up.
    const CountingFileSystem::Counts scanned = counting->take();
    ExtensionsCalls counted(*counting, made);
    const std::size_t found = counted.run();
    const CountingFileSystem::Counts plain = counting->take();
    // The test of scan comes first, so its value is not touched when the scan failed.
    if (!scan || extensions_bench_count(*scan) != kExpected || found != kExpected ||
        !(scanned == plain)) {
      state.SkipWithError(
          ("the plain loop's calls differ from the scan's: listings " +
           std::to_string(scanned.listings) + "/" + std::to_string(plain.listings) + ", metadata " +
           std::to_string(scanned.metadata) + "/" + std::to_string(plain.metadata) + ", resolved " +
           std::to_string(scanned.resolved) + "/" + std::to_string(plain.resolved) + ", opens " +
           std::to_string(scanned.opens) + "/" + std::to_string(plain.opens))
              .c_str());
      return;
    }
  }
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t scanned = 0;
    std::size_t called = 0;
    timing.run(
        [&] {
          auto scan = runtime::block_on(runtime, uninstaller::extensions::scan_browser_extensions(
                                                     environment, files, system, pool));
          // Six browsers are the four Chromium ones and the two Firefox ones. On an error or any
          // other number, scanned stays 0 and the check after the timing fails.
          if (scan && scan->browsers.size() == 6) scanned = extensions_bench_count(*scan);
        },
        [&] { called = calls.run(); });
    // Checked in every iteration, outside the timed callables, so a side that skipped work cannot
    // improve the ratio unnoticed.
    if (scanned != kExpected || called != kExpected) {
      state.SkipWithError("the scan or the calls missed extensions");
      break;
    }
  }
  timing.report_ratio<std::milli>("calls_ms", "scan_over_calls");
}
BENCHMARK(BM_ExtensionScanAgainstCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
