/*
 * Reads Base64-wrapped minisign public-key and signature files and verifies a downloaded file
 * against them. The parsers only split lines and decode fixed-size fields. verify then checks, in
 * order, the algorithm, the key id, the Ed25519 signature over the file's BLAKE2b-512 digest, the
 * global signature over the signature and trusted comment, and any "version:" field. libgcrypt is
 * initialised once, on first use, before any of its calls, and each check failure returns an
 * invalid_data error naming what failed.
 */
#include "desktop/updater/minisign.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gcrypt.h>

#include "desktop/updater/base64.hpp"
#include "zarn/log.hpp"

namespace zarn::desktop::updater {
namespace {

// The decoded key line holds a 2-byte algorithm, an 8-byte key id and a 32-byte Ed25519 key: 42
// bytes in all.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// The decoded signature line holds the same 2 + 8 byte header followed by a 64-byte signature: 74
// bytes.
constexpr std::size_t kSigBytes = 2 + 8 + 64;

void init_gcrypt() {
  // call_once makes concurrent first verifications initialise libgcrypt exactly once.
  static std::once_flag once;
  std::call_once(once, [] {
    // Verification handles no secrets: no locked memory needed.
    if (!gcry_check_version(GCRYPT_VERSION)) log::fatal("libgcrypt is older than the version this program was built with");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// The lines of a small text file; CR before LF is dropped, a final line
// break is optional.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Bytes are read from last to first. For example, the id 01 AB 00 00 00 00 00 00 becomes
// "000000000000AB01".
std::string hex(std::span<const std::uint8_t> id) {
  // minisign shows key ids as the little-endian number in upper-case hex.
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    s += digits[*it >> 4];
    s += digits[*it & 15];
  }
  return s;
}

using Sexp = std::unique_ptr<gcry_sexp, decltype(&gcry_sexp_release)>;

// If the S-expression can't be built, this returns an empty handle, which ed25519_holds treats as
// a failed check.
Sexp build(const char* format, auto... args) {
  gcry_sexp_t s = nullptr;
  if (gcry_sexp_build(&s, nullptr, format, args...) != 0) s = nullptr;
  return Sexp(s, gcry_sexp_release);
}

// Ed25519 (pure EdDSA) over `message`.
bool ed25519_holds(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                   const std::array<std::uint8_t, 32>& key) {
  auto pub = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, key.data());
  // The 64-byte signature splits into R (the first 32 bytes) and S (the last 32).
  auto sig = build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  // %b with a null pointer is refused even for zero bytes.
  static const std::uint8_t none = 0;
  auto data = build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                    message.empty() ? &none : message.data());
  // Any S-expression that failed to build makes the check fail, without calling gcry_pk_verify.
  return pub && sig && data && gcry_pk_verify(sig.get(), data.get(), pub.get()) == 0;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view encoded) {
  auto bad = [](const std::string& why) {
    return fail("the updater's public key is unusable: " + why, ErrorKind::invalid_data);
  };
  auto file = decode_base64(encoded);
  if (!file) return bad("not Base64");
  auto ls = lines(as_text(*file));
  // There must be exactly two lines; a trailing line break is fine, because lines() adds no empty
  // last line.
  if (ls.size() != 2 || ls[0].rfind("untrusted comment:", 0) != 0) return bad("not a minisign public-key file");
  auto raw = decode_base64(ls[1]);
  if (!raw || raw->size() != kKeyBytes) return bad("the key line is malformed");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return bad("not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<SignatureFile> read_signature(std::string_view encoded) {
  auto bad = [](const std::string& why) {
    return fail("the update's signature is invalid: " + why, ErrorKind::invalid_data);
  };
  auto file = decode_base64(encoded);
  if (!file) return bad("not Base64");
  auto ls = lines(as_text(*file));
  static constexpr std::string_view kTrusted = "trusted comment: ";
  // The file must have four lines: untrusted comment, signature, trusted comment, global
  // signature.
  if (ls.size() != 4 || ls[0].rfind("untrusted comment:", 0) != 0 || ls[2].rfind(kTrusted, 0) != 0)
    return bad("not a minisign signature file");
  auto sig = decode_base64(ls[1]);
  if (!sig || sig->size() != kSigBytes) return bad("the signature line is malformed");
  auto global = decode_base64(ls[3]);
  if (!global || global->size() != 64) return bad("the trusted comment's signature is malformed");

  SignatureFile out;
  std::memcpy(out.algorithm.data(), sig->data(), 2);
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = ls[2].substr(kTrusted.size());
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key,
                    const std::string& version) {
  // Must run before the gcrypt hashing and verification below.
  init_gcrypt();
  auto bad = [](const std::string& why) {
    return fail("the update's signature is invalid: " + why, ErrorKind::invalid_data);
  };
  auto sig = read_signature(signature);
  if (!sig) return fail(sig.error());

  // Legacy signatures ("Ed", over the whole file) are refused: releases are
  // signed prehashed, and one accepted form is less to get wrong.
  if (sig->algorithm[0] != 'E' || sig->algorithm[1] != 'D') return bad("not a prehashed Ed25519 signature");
  // The key id is compared before any cryptographic work, and the error shows both ids in
  // minisign's hex form.
  if (sig->key_id != key.key_id)
    return bad("made with key " + hex(sig->key_id) + ", not with the updater's key " + hex(key.key_id));

  std::array<std::uint8_t, 64> digest{};
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  if (!ed25519_holds(sig->signature, digest, key.key)) return bad("it doesn't match the downloaded file");

  // The global signature covers the 64 signature bytes followed by the trusted comment text,
  // without its "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_comment(sig->signature.begin(), sig->signature.end());
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!ed25519_holds(sig->global_signature, signed_comment, key.key))
    return bad("the trusted comment has been altered");

  // The comment is split on tabs, and every "version:" field must equal `version`; a comment with
  // no such field passes. With `version` "0.2.0", "file:x\tversion:0.2.0" passes and
  // "file:x\tversion:0.2.1" fails.
  for (std::string_view rest = sig->trusted_comment;;) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    static constexpr std::string_view kVersion = "version:";
    if (field.rfind(kVersion, 0) == 0 && field.substr(kVersion.size()) != version)
      return bad("it is for version " + std::string(field.substr(kVersion.size())) + ", not " + version);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return {};
}

}  // namespace zarn::desktop::updater
