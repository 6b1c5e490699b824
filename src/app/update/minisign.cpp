/*
 * Parses minisign keys and signatures and checks data against them with libsodium. The parsers
 * split the text into lines, decode the Base64 ones and copy the fixed-size fields out, so their
 * results hold no views into the input. verify_file and verify_bytes differ only in how they hash;
 * both end in verify_hash, which makes the decision. Entry points that call libsodium directly
 * first go through sodium_ready.
 */
#include "app/update/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace zvk::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 1 when the library was already started, so only a negative value is a failure.
// The static runs it once, even with several threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines are views into the text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, and "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for the largest possible result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, enough for
  // the 42 of a key.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and with an end pointer given libsodium may stop early and still
  // report success; so the end must be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  if (!sodium_ready()) return make_error("the signature library cannot start");
  auto lines = split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return make_error("invalid public key");
  // Only blank lines may follow the key line.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!lines[i].empty()) return make_error("invalid public key");
  }
  auto bytes = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
  if (!bytes || bytes->size() != 42) return make_error("invalid public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return make_error("unsupported public key algorithm");
  PublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  if (!sodium_ready()) return make_error("the signature library cannot start");
  auto text = decode_base64(base64);
  if (!text) return make_error("invalid public key");
  // The view into the decoded bytes lasts only for this call, which is enough because the key's
  // fields are copied.
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<Signature> parse_signature(std::string_view file_text) {
  if (!sodium_ready()) return make_error("the signature library cannot start");
  auto lines = split_lines(file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Exactly four lines once trailing blank ones are gone: comment, signature, trusted comment,
  // global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return make_error("invalid signature");
  }
  auto sig = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!sig || sig->size() != 74) return make_error("invalid signature");
  // "Ed" signs the file itself and is refused: only the prehashed form is accepted.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return make_error("unsupported signature algorithm");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return make_error("invalid signature");
  Signature out;
  std::copy(sig->begin() + 2, sig->begin() + 10, out.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), out.signature.begin());
  // Kept byte for byte without the prefix and line end, because the global signature is computed
  // over exactly this text.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

Result<std::array<std::uint8_t, 64>> hash_file(const std::string& path) {
  if (!sodium_ready()) return make_error("the signature library cannot start");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return make_error("cannot read " + path);
  crypto_generichash_state state;
  // No key and a 64-byte output; verify_bytes must use the same parameters to get the same hash
  // for the same bytes.
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    crypto_generichash_update(&state, buffer.data(), n);
  }
  // fread gives 0 both at the end and on an error; without this test a half-read file would yield
  // a hash.
  if (std::ferror(file.get())) return make_error("cannot read " + path);
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

Result<void> verify_hash(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& hash) {
  if (!sodium_ready()) return make_error("the signature library cannot start");
  // Tells a wrong key apart from a changed file in the error text; the proof itself is the Ed25519
  // check that follows.
  if (key.key_id != signature.key_id) return make_error("the signature was made with another key");
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return make_error("the signature does not match the package");
  }
  // The signed message is the 64 signature bytes followed by the comment, in that order. This ties
  // the comment to this one signature, so a comment from another release does not fit.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return make_error("the trusted comment of the signature does not match");
  }
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::string& path) {
  auto hash = hash_file(path);
  if (!hash) return make_error(hash.error_text());
  return verify_hash(key, signature, hash.value());
}

Result<void> verify_bytes(const PublicKey& key, const Signature& signature, std::string_view bytes) {
  if (!sodium_ready()) return make_error("the signature library cannot start");
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return verify_hash(key, signature, hash);
}

}  // namespace zvk::minisign
