#pragma once
// The page's files, compressed into the program at build time, served with
// the content security policy.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/csp.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop::config {

// One file as the build packed it: compressed bytes and content type. The
// bytes are one Brotli stream; in the Windows build, where no Brotli decoder
// is packaged, one zlib stream.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::span<const unsigned char> packed;
};

// The hashes of one HTML document's inline scripts and styles.
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> scripts;
  std::span<const std::string_view> styles;
};

// What the generated table gives: the files, the policy sources
// ("'sha256-…'") of every script file, and each document's own hashes.
struct AssetTables {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;
  std::span<const DocumentHashes> documents;
};

struct Asset {
  std::string bytes;
  std::string content_type;
  // HTML documents only: the "Content-Security-Policy" header value.
  std::optional<std::string> csp;
};

// Serves the embedded files by path, decompressed on each request.
class AssetProvider {
 public:
  AssetProvider(const AssetTables& tables, Csp policy) : tables_(tables), policy_(std::move(policy)) {}

  // "/" means "/index.html". Nothing for an unknown path; an error when the
  // packed bytes do not decompress.
  Result<std::optional<Asset>> get(std::string_view path) const;
  // The policy an HTML document at `path` is served with.
  std::string policy_for(std::string_view path) const;
  const AssetTables& tables() const { return tables_; }

 private:
  AssetTables tables_;
  Csp policy_;
};

// The bytes of one packed file.
Result<std::string> unpack(std::span<const unsigned char> packed);

}  // namespace zarn::desktop::config
