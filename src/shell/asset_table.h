// The embedded front end: every file of the page's build folder, brotli-compressed into the program at build
// time, looked up by exact key and decompressed when served.
//
// Serving contract (for the desktop host's `app` scheme, host `main`):
// - the key is the request path as is: "app://main/index.html" -> "/index.html",
//   "app://main/assets/index-ab12.js" -> "/assets/index-ab12.js"; keys are exact (no "/" -> "/index.html" alias,
//   no case folding, no query or fragment);
// - found: status 200, the decompressed bytes, and `content_type` both as the response's content type and as a
//   "Content-Type" header (fetch() only sees the header); no content security policy header;
// - not found: status 404 with an empty body.
// The page-side half of the contract (commands, events, platform name) is written in ui/src/bridge.ts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv::shell {

// One file of the table as the generator writes it.
struct EmbeddedAsset {
  std::string_view key;        // "/" + path below the build folder, "/" separators
  const unsigned char* brotli;  // one brotli stream
  std::size_t brotli_size;
  std::size_t size;  // bytes after decompression
};

// One file ready to serve.
struct Asset {
  std::string_view content_type;
  std::string bytes;
};

// The table compiled into this program, sorted by key (defined by the generated source).
std::span<const EmbeddedAsset> embedded_assets();

// The served file for `key` in `table` (sorted by key), or nothing when no file has exactly that key or its
// stream does not decompress to its recorded size.
std::optional<Asset> find_asset(std::span<const EmbeddedAsset> table, std::string_view key);

// The same lookup in the embedded table.
std::optional<Asset> find_asset(std::string_view key);

// The content type served for a path, chosen by its extension (letter case ignored).
std::string_view content_type_for(std::string_view path);

}  // namespace tv::shell
