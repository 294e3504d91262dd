/*
 * Turns a request path into file bytes and a content type. A binary search finds the entry with
 * that key, its brotli stream is unpacked into a new buffer on each lookup, and the type comes
 * from the key's extension. A missing key and a stream that fails to unpack both give an empty
 * result, so the caller cannot tell them apart.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tv::shell {

namespace {

constexpr std::string_view kDefaultType = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
}};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written. A stream longer than the
  // recorded size fails for lack of room; a shorter one succeeds, so only the size comparison
  // catches it.
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path segment counts: "/v1.2/data" has no extension and gets the default type,
  // while "/v1.2/App.JS" gives ".js".
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultType;
  const std::string ext = lower_ascii(name.substr(dot));
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return kDefaultType;
}

std::optional<Asset> find_asset(std::span<const EmbeddedAsset> table, std::string_view key) {
  // Relies on ascending keys. It stops at the first key not below the wanted one, which may be a
  // different key, hence the equality check.
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == table.end() || it->key != key) return std::nullopt;
  auto bytes = decompress(*it);
  if (!bytes) return std::nullopt;
  return Asset{content_type_for(key), std::move(*bytes)};
}

std::optional<Asset> find_asset(std::string_view key) { return find_asset(embedded_assets(), key); }

}  // namespace tv::shell
