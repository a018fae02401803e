#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

namespace pelmor::assets {

std::uint32_t asset_path_hash(std::string_view path, std::uint32_t seed) {
  std::uint32_t hash = 0x811c9dc5u ^ seed;
  for (const char c : path) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x01000193u;
  }
  return hash;
}

const EmbeddedAsset* AssetCatalog::find(std::string_view path) const {
  if (slots.empty()) return nullptr;
  const std::uint32_t slot = slots[asset_path_hash(path, seed) & (slots.size() - 1)];
  if (slot == 0 || slot > assets.size()) return nullptr;
  const EmbeddedAsset& asset = assets[slot - 1];
  return asset.path == path ? &asset : nullptr;
}

base::Result<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string text(asset.size, '\0');
  std::size_t decoded = text.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(text.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return base::Unexpected("The embedded file " + std::string(asset.path) + " does not decode");
  }
  return text;
}

std::string page_policy(const std::map<std::string, std::string, std::less<>>& csp,
                        const EmbeddedAsset& page) {
  std::string text;
  for (const auto& [directive, sources] : csp) {
    if (!text.empty()) text += "; ";
    text += directive;
    text += ' ';
    text += sources;
    const auto add = [&text](std::span<const std::string_view> hashes) {
      for (const std::string_view hash : hashes) {
        text += ' ';
        text += hash;
      }
    };
    if (directive == "script-src") add(page.script_hashes);
    if (directive == "style-src") add(page.style_hashes);
  }
  return text;
}

std::optional<bridge::Response> serve_asset(
    const AssetCatalog& catalog, const std::map<std::string, std::string, std::less<>>& csp,
    const std::map<std::string, std::string, std::less<>>& headers, std::string_view path) {
  const EmbeddedAsset* asset = catalog.find(path == "/" ? std::string_view("/index.html") : path);
  if (asset == nullptr) return std::nullopt;
  auto body = decode_asset(*asset);
  if (!body) return bridge::Response{500, {{"Content-Type", "text/plain"}}, body.error()};
  bridge::Response response{200, {{"Content-Type", std::string(asset->content_type)}}, *body};
  for (const auto& [name, value] : headers) response.headers.push_back({name, value});
  if (asset->content_type.starts_with("text/html")) {
    response.headers.push_back({"Content-Security-Policy", page_policy(csp, *asset)});
  }
  return response;
}

}  // namespace pelmor::assets
