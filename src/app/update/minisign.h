#pragma once
// Verification of minisign signatures with libsodium. Only the prehashed
// form is accepted: Ed25519 over the BLAKE2b-512 hash of the file ("ED"),
// made by the key whose id the signature names, with the trusted comment
// covered by the global signature.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zvk::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment:" line, then the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The configured form: the standard Base64 of that whole file text.
Result<PublicKey> parse_public_key_base64(std::string_view base64);
// The text of a ".minisig" file.
Result<Signature> parse_signature(std::string_view file_text);

// The BLAKE2b-512 hash of a file's bytes, read in pieces.
Result<std::array<std::uint8_t, 64>> hash_file(const std::string& path);

// Checks key id, the signature over the hash and the global signature.
Result<void> verify_hash(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& hash);
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::string& path);
Result<void> verify_bytes(const PublicKey& key, const Signature& signature, std::string_view bytes);

}  // namespace zvk::minisign
