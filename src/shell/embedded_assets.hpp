#pragma once

// The front end as the program carries it: each file Brotli-compressed, found by its path through
// a perfect hash, with the policy hashes of a page's inline scripts and styles. The build makes
// the table from frontend/ (scripts/embed-frontend.mjs).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "shell/bridge.hpp"

namespace pelmor::assets {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;                             // decoded
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" of each inline script
  std::span<const std::string_view> style_hashes;
};

struct AssetCatalog {
  std::span<const EmbeddedAsset> assets;
  // A power of two of slots: 0 empty, otherwise the asset's index plus one.
  std::span<const std::uint32_t> slots;
  std::uint32_t seed = 0;

  // The asset at exactly this path, or null: one hash, one comparison.
  const EmbeddedAsset* find(std::string_view path) const;
};

// FNV-1a over the path's bytes, started from the seed; the table's generator uses the same.
std::uint32_t asset_path_hash(std::string_view path, std::uint32_t seed);

// The program's own front end.
const AssetCatalog& embedded_front_end();

// The asset's bytes decoded; an error for bytes that do not decode to exactly its size.
base::Result<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

// The policy as served with a page: each directive's sources, with the page's own hashes added to
// script-src and style-src.
std::string page_policy(const std::map<std::string, std::string, std::less<>>& csp,
                        const EmbeddedAsset& page);

// Serves a path of the page origin: "/" is "/index.html"; the decoded bytes with their type, the
// Cross-Origin-Opener-Policy and, for a page, its policy header. Nullopt for an unknown path.
std::optional<bridge::Response> serve_asset(
    const AssetCatalog& catalog, const std::map<std::string, std::string, std::less<>>& csp,
    const std::map<std::string, std::string, std::less<>>& headers, std::string_view path);

}  // namespace pelmor::assets
