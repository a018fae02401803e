#include "core/windows/toast.hpp"

#include "core/base/unicode.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/shell.hpp"

namespace pelmor::windows {
namespace {

// Empty or Unicode white space only.
bool blank(std::string_view text) { return base::trim_white_space(text).empty(); }

bool encoded_in_path(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '#':
    case '%':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

void append_encoded(std::string& url, std::string_view segment) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : segment) {
    if (encoded_in_path(c)) {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    } else {
      url.push_back(static_cast<char>(c));
    }
  }
}

bool drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::optional<std::string> file_url_of_path(std::string_view path) {
  std::string url = "file://";
  std::string_view rest;
  if (path.size() >= 3 && drive_letter(path[0]) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    url.push_back('/');
    url.append(path.substr(0, 2));
    rest = path.substr(2);
  } else if (path.size() > 2 && (path[0] == '\\' || path[0] == '/') &&
             (path[1] == '\\' || path[1] == '/')) {
    // \\server\share\...: the server is the URL's host.
    const std::string_view after = path.substr(2);
    const std::size_t end = after.find_first_of("\\/");
    const std::string_view server = after.substr(0, end);
    if (server.empty() || server == "?" || server == ".") return std::nullopt;
    append_encoded(url, server);
    rest = end == std::string_view::npos ? std::string_view("/") : after.substr(end);
  } else {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find_first_of("\\/", start + 1);
    if (end == std::string_view::npos) end = rest.size();
    url.push_back('/');
    append_encoded(url, rest.substr(start + 1, end - start - 1));
    start = end;
  }
  return url;
}

std::string toast_xml(std::string_view title, std::string_view body,
                      const std::optional<std::string>& launch,
                      const std::optional<std::string>& glyph_url) {
  const std::string image = glyph_url ? "<image placement=\"appLogoOverride\" src=\"" +
                                            escape_xml_text(*glyph_url) + "\"/>"
                                      : std::string();
  const std::string activation =
      launch ? " activationType=\"protocol\" launch=\"" + escape_xml_text(*launch) + "\""
             : std::string();
  const std::string indent12(12, ' '), indent16(16, ' '), indent20(20, ' '), indent8(8, ' ');
  std::string xml = "<toast" + activation + ">\n";
  xml += indent12 + "<visual>\n";
  xml += indent16 + "<binding template=\"ToastGeneric\">\n";
  xml += indent20 + image;
  xml += "\n" + indent20 + "<text>" + escape_xml_text(title) + "</text>";
  xml += "\n" + indent20 + "<text>" + escape_xml_text(body) + "</text>";
  xml += "\n" + indent16 + "</binding>\n" + indent12 + "</visual>\n" + indent8 + "</toast>";
  return xml;
}

std::string toast_app_user_model_id(std::string_view identifier,
                                    const std::optional<std::string>& product_name) {
  if (!blank(identifier)) return std::string(identifier);
  if (product_name && !blank(*product_name)) return *product_name;
  return "pelmor";
}

std::optional<std::string> toast_glyph_url(Machine& machine) {
  std::string dir = machine.shell().resource_dir();
  if (dir.empty()) return std::nullopt;
  if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  const std::string path = dir + "icons\\toast-glyph.png";
  auto found = machine.file_system().metadata(path, LinkMode::follow);
  if (!found || found->is_directory()) return std::nullopt;
  auto full = machine.file_system().full_path(path);
  if (!full) return std::nullopt;
  return file_url_of_path(*full);
}

base::Result<void, WindowsError> show_toast_notification(Machine& machine,
                                                         const ToastIdentity& identity,
                                                         std::string_view title,
                                                         std::string_view body,
                                                         const std::optional<std::string>& launch) {
  ToastRequest request;
  request.xml = toast_xml(title, body, launch, toast_glyph_url(machine));
  request.app_user_model_id = toast_app_user_model_id(identity.identifier, identity.product_name);
  return machine.shell().show_toast(request);
}

}  // namespace pelmor::windows
