/*
 * Checks signature parsing and verification with key pairs and signatures that the test helpers
 * make during the run. The fixture prepares two key pairs and one small package; its tests sign
 * the package, parse the signature text and, where parsing succeeds, verify the result against a
 * public key and the file. Parsing and verifying fail separately, each with its own text, so the
 * tests compare the exact message to see which check refused. Malformed texts need no key pair and
 * are tested without the fixture.
 */
#include "app/update/minisign.h"

#include <gtest/gtest.h>

#include "helpers/minisign_keys.h"

namespace ms = zvk::minisign;
using zvk::test::read_all;
using zvk::test::write_all;

namespace {

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = zvk::test::make_key_pair(dir.path, "release");
    other = zvk::test::make_key_pair(dir.path, "other");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to sign
    // with an empty key pair.
    ASSERT_FALSE(keys.pubkey.empty()) << "minisign could not make a key pair";
    ASSERT_FALSE(other.pubkey.empty());
    package = dir.path / "zvk-2.0.1";
    write_all(package, "#!/bin/sh\necho new program\n");
  }

  // The function returns a value, so it can't use ASSERT, which returns nothing. A key that does
  // not parse is recorded as a failure and replaced by a default one, and the test runs on.
  ms::PublicKey key(const zvk::test::KeyPair& pair) {
    auto parsed = ms::parse_public_key_base64(pair.pubkey);
    EXPECT_TRUE(parsed.ok()) << parsed.error_text();
    return parsed.ok() ? parsed.value() : ms::PublicKey{};
  }

  zvk::test::TempDir dir{"zvk-minisign"};
  zvk::test::KeyPair keys, other;
  std::filesystem::path package;
};

TEST_F(Minisign, AcceptsAPackageSignedByTheKey) {
  std::string sig = zvk::test::sign_file(keys, package, "zvk 2.0.1");
  auto signature = ms::parse_signature(sig);
  ASSERT_TRUE(signature.ok()) << signature.error_text();
  // The comment can be read right after parsing, before any key is involved. Whether it belongs to
  // the signature is settled only by verification.
  EXPECT_EQ(signature->trusted_comment, "zvk 2.0.1");
  auto verified = ms::verify_file(key(keys), signature.value(), package.string());
  EXPECT_TRUE(verified.ok()) << verified.error_text();
  EXPECT_TRUE(ms::verify_bytes(key(keys), signature.value(), read_all(package)).ok());
  // The public-key file itself reads the same as its configured Base64 form.
  auto from_file = ms::parse_public_key(read_all(keys.public_file));
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->key, key(keys).key);
}

TEST_F(Minisign, RefusesAnotherKeyAlteredBytesAndAnAlteredTrustedComment) {
  std::string sig = zvk::test::sign_file(keys, package, "zvk 2.0.1");
  auto signature = ms::parse_signature(sig);
  ASSERT_TRUE(signature.ok());

  auto wrong_key = ms::verify_file(key(other), signature.value(), package.string());
  EXPECT_EQ(wrong_key.error_text(), "the signature was made with another key");

  // Another key that claims the signer's key id still does not verify.
  ms::PublicKey impostor = key(other);
  // With the signer's id copied in, the refusal changes from "another key" to "does not match":
  // the first is decided by the id, the second by the key itself.
  impostor.key_id = key(keys).key_id;
  EXPECT_EQ(ms::verify_file(impostor, signature.value(), package.string()).error_text(),
            "the signature does not match the package");

  write_all(package, "#!/bin/sh\necho altered program\n");
  EXPECT_EQ(ms::verify_file(key(keys), signature.value(), package.string()).error_text(),
            "the signature does not match the package");

  // Puts the signed bytes back, so the comment is the only thing left that differs.
  write_all(package, "#!/bin/sh\necho new program\n");
  auto altered = sig;
  // 9 is the length of "zvk 2.0.1", and the new text is just as long, so the rest of the signature
  // text keeps its place.
  altered.replace(altered.find("zvk 2.0.1"), 9, "zvk 9.9.9");
  auto relabelled = ms::parse_signature(altered);
  // The changed comment still parses; it is verification that must catch it.
  ASSERT_TRUE(relabelled.ok());
  EXPECT_EQ(ms::verify_file(key(keys), relabelled.value(), package.string()).error_text(),
            "the trusted comment of the signature does not match");
}

TEST_F(Minisign, RefusesTheLegacyAlgorithm) {
  std::string legacy = zvk::test::sign_file(keys, package, "zvk 2.0.1", true);
  // An empty text would be refused by the parser too, so a failed signing is reported here first.
  ASSERT_FALSE(legacy.empty());
  EXPECT_EQ(ms::parse_signature(legacy).error_text(), "unsupported signature algorithm");
}

TEST(MinisignText, RefusesMalformedKeysAndSignatures) {
  // Both parsers get the same texts: nothing at all, a missing second line, a second line that is
  // not Base64, one that decodes to just two bytes, and a wrong start of the first line.
  for (const char* text : {"", "untrusted comment: x\n", "untrusted comment: x\nnot base64!\n",
                           "untrusted comment: x\nRWQ=\n", "comment: x\nRWQ=\n"}) {
    EXPECT_FALSE(ms::parse_public_key(text).ok()) << text;
    EXPECT_FALSE(ms::parse_signature(text).ok()) << text;
  }
  EXPECT_FALSE(ms::parse_public_key_base64("REPLACE_WITH_RELEASE_MINISIGN_PUBLIC_KEY").ok());
  // A file that can't be opened gives an error result, not the hash of empty content.
  EXPECT_FALSE(ms::hash_file("/nonexistent/zvk-package").ok());
}

}  // namespace
