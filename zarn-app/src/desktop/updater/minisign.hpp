#pragma once
// minisign signatures, checked with libgcrypt. Only prehashed signatures
// ("ED": Ed25519 over the BLAKE2b-512 digest of the file) are accepted.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zarn/error.hpp"

namespace zarn::desktop::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `encoded`: Base64 of a minisign public-key file (an untrusted comment line,
// then the key line).
Result<PublicKey> decode_public_key(std::string_view encoded);

// The parts of a minisign signature file, as read; nothing checked yet.
struct SignatureFile {
  std::array<std::uint8_t, 2> algorithm{};  // "ED" prehashed, "Ed" legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// `encoded`: Base64 of a minisign signature file (four lines).
Result<SignatureFile> read_signature(std::string_view encoded);

// Checks `data` against `signature` (Base64 of a minisign signature file):
// the key id, the signature over the file's digest and the global signature
// over it and the trusted comment. Where the trusted comment has a
// tab-separated field "version:<v>", <v> must equal `version`.
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key,
                    const std::string& version);

}  // namespace zarn::desktop::updater
