// Cipher, DeCipher, EncryptionError, Base64 and UTF-8 conversions through
// the interpreter, against published known-answer vectors.
#include <cstring>
#include <string>

#include "support/builtins_rig_fixture.h"
#include "support/const_texts_file.h"

namespace {

// Codes for x_call, as the interpreter numbers these built-ins.
enum : uint16_t { TOBASE64 = 402, FROMBASE64 = 403, CIPHER = 453, DECIPHER = 454, ENCRYPTIONERROR = 458,
                  UTF8FROMANSI = 463, UTF8TOANSI = 464 };

// Reads two digits for each byte, so "69c4" becomes 0x69 0xC4. A single digit left at the end is
// dropped by the loop bound, and a pair that does not start with a number makes std::stoi throw.
std::string hex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
std::string to_hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: with a signed char, 0xE9 >> 4 would be negative and index
  // before the digit table.
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Gives each test three binary variables that take the data, the key and the vector. A test fills
// them with set(), runs a cipher built-in on them with call(), and then asks error() for the
// message that call left.
class Crypto : public BuiltinsRigTest {
 protected:
  // The variables start as null, so one that a test never sets reaches the built-in as a null
  // argument.
  void SetUp() override { rt.task(1).vars = {EXP_RIG_VAR::null_of('O'), EXP_RIG_VAR::null_of('O'), EXP_RIG_VAR::null_of('O')}; }
  // Variable k (1 data, 2 key, 3 vector) holds the bytes.
  void set(int k, const std::string& bytes) {
    EXP_RIG_VAR& v = rt.task(1).vars[static_cast<std::size_t>(k - 1)];
    // The old block has to go before length and data are replaced, or each repeated set() would
    // leak it.
    blob_free_data(&v.blob, 1);
    v.blob.length = static_cast<uint32_t>(bytes.size());
    blob_alloc_data(&v.blob);
    // An empty value skips the copy, because memcpy needs valid pointers even for zero bytes. The
    // variable then holds an empty value and is not null.
    if (!bytes.empty()) std::memcpy(v.blob.data, bytes.data(), bytes.size());
    v.is_null = 0;
  }
  // Builds a call of three, four or five arguments. The vector is the fifth, after the mode, so
  // with_iv needs a mode that is not nullptr.
  EXP_RESULT call(uint16_t op, int algorithm, const char* mode = nullptr, bool with_iv = false) {
    if (with_iv) return run(x_call(op, {x_int(algorithm), x_var(0, 1), x_var(0, 2), x_text(mode), x_var(0, 3)}), 'O');
    if (mode) return run(x_call(op, {x_int(algorithm), x_var(0, 1), x_var(0, 2), x_text(mode)}), 'O');
    return run(x_call(op, {x_int(algorithm), x_var(0, 1), x_var(0, 2)}), 'O');
  }
  std::string error() { return text(x_call(ENCRYPTIONERROR)); }
};

TEST_F(Crypto, KnownAnswersForEveryAlgorithm) {
  const struct {
    int algorithm;
    const char* key;
    const char* plain;
    const char* cipher;  // first block of ECB
  } cases[] = {
      // FIPS-197 appendix C
      {1, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {2, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {3, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
      // Triple DES with three equal keys is single DES: "Now is t" under 0123456789abcdef
      {4, "0123456789abcdef0123456789abcdef0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
  };
  for (const auto& c : cases) {
    set(1, hex(c.plain));
    set(2, hex(c.key));
    const EXP_RESULT r = call(CIPHER, c.algorithm, "ECB");
    ASSERT_FALSE(r.is_null) << c.algorithm << " " << error();
    // ECB puts no vector in front, so the output opens with the known block: 16 bytes for AES, 8
    // for Triple DES. What follows is padding and is left out of the comparison.
    EXPECT_EQ(to_hex(r.blob.substr(0, std::strlen(c.cipher) / 2)), c.cipher) << c.algorithm;
    set(1, r.blob);
    // The mode is given in lower case here, so its name must be matched without regard to case.
    // The whole output goes back in, padding included.
    EXPECT_EQ(to_hex(call(DECIPHER, c.algorithm, "ecb").blob), c.plain) << c.algorithm;
  }
  // SP 800-38A F.2.1: AES-128 CBC with a given vector adds nothing before the output.
  set(1, hex("6bc1bee22e409f96e93d7e117393172a"));
  set(2, hex("2b7e151628aed2a6abf7158809cf4f3c"));
  set(3, hex("000102030405060708090a0b0c0d0e0f"));
  const EXP_RESULT r = call(CIPHER, 1, "CBC", true);
  EXPECT_EQ(to_hex(r.blob.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
  // 16 bytes of data fill a block, so padding adds a full second one. A vector in front would have
  // made it 48.
  EXPECT_EQ(r.blob.size(), 32u);  // one padding block
}

TEST_F(Crypto, RandomVectorBeforeTheOutput) {
  const std::string plain = "the same text, twice";
  set(1, plain);
  set(2, std::string(32, 'k'));
  const std::string a = call(CIPHER, 3).blob;
  const std::string b = call(CIPHER, 3).blob;
  // The vector takes 16 bytes, and the 20 bytes of text are padded to 32.
  EXPECT_EQ(a.size(), 16u + 32u);
  EXPECT_NE(a, b);  // equal texts do not encrypt alike
  set(1, a);
  EXPECT_EQ(call(DECIPHER, 3).blob, plain);
  set(1, b);
  EXPECT_EQ(call(DECIPHER, 3).blob, plain);
  EXPECT_EQ(error(), "");
}

TEST_F(Crypto, RoundTripsInEveryMode) {
  // 113 bytes, one more than a multiple of 16 and of 8, so the last block is never full. The
  // explicit 13 keeps the zero byte and what follows it.
  const std::string plain = std::string("binary\0bytes\xff", 13) + std::string(100, 'z');
  for (int algorithm : {1, 2, 3, 4}) {
    const std::size_t key_len = algorithm == 1 ? 16 : algorithm == 2 ? 24 : algorithm == 3 ? 32 : 24;
    // The vector is as long as the cipher's block, whatever the key length.
    const std::size_t iv_len = algorithm == 4 ? 8 : 16;
    for (const char* mode : {"CBC", "ECB", "CFB", "OFB", "CTR"}) {
      if (algorithm == 4 && std::strcmp(mode, "CTR") == 0) continue;
      set(1, plain);
      set(2, std::string(key_len, static_cast<char>(0x40 + algorithm)));
      const EXP_RESULT enc = call(CIPHER, algorithm, mode);
      ASSERT_FALSE(enc.is_null) << algorithm << mode << error();
      set(1, enc.blob);
      EXPECT_EQ(call(DECIPHER, algorithm, mode).blob, plain) << algorithm << mode;
      // ECB uses no vector, so the second half, with a given one, is for the other modes.
      if (std::strcmp(mode, "ECB") == 0) continue;
      set(1, plain);
      set(3, std::string(iv_len, '\x07'));
      const EXP_RESULT given = call(CIPHER, algorithm, mode, true);
      set(1, given.blob);
      // Only the data variable was replaced, so key and vector are still those used to encrypt.
      // Without the same vector argument, DeCipher would take the first block of the data for it.
      EXPECT_EQ(call(DECIPHER, algorithm, mode, true).blob, plain) << algorithm << mode;
    }
  }
}

TEST_F(Crypto, ErrorsGiveNullAndTheirMessage) {
  CONST_TEXTS_FILE texts;
  // The three blanks at the end of each text do not appear in the messages expected below.
  for (int n = 1664; n <= 1669; ++n) texts.set(n, "message " + std::to_string(n) + "   ");
  ASSERT_TRUE(texts.load());
  set(1, "data");
  set(2, std::string(16, 'k'));
  EXPECT_TRUE(call(CIPHER, 9).is_null);
  EXPECT_EQ(error(), "message 1664");
  set(2, std::string(15, 'k'));
  EXPECT_TRUE(call(CIPHER, 1).is_null);
  EXPECT_EQ(error(), "message 1665");
  set(2, std::string(16, 'k'));
  // The key was put back to 16 bytes first, so the mode is the one thing wrong and its message
  // cannot be hidden by the key's.
  EXPECT_TRUE(call(CIPHER, 1, "XTS").is_null);
  EXPECT_EQ(error(), "message 1666");
  set(3, std::string(8, 'v'));
  EXPECT_TRUE(call(CIPHER, 1, "CBC", true).is_null);
  EXPECT_EQ(error(), "message 1667");
  set(1, std::string(17, 'd'));
  // 17 bytes are not a whole number of 16-byte blocks, so there is nothing ECB could decrypt.
  EXPECT_TRUE(call(DECIPHER, 1, "ECB").is_null);
  EXPECT_EQ(error(), "message 1668");
  set(1, std::string(5, 'd'));  // shorter than the vector it should start with
  EXPECT_TRUE(call(DECIPHER, 1).is_null);
  EXPECT_EQ(error(), "message 1668");
  // A null key takes back its null: the result is null for the wrong key
  // and counted once; null data encrypts as empty data.
  rt.task(1).vars[1].is_null = 1;
  // The key's 16 bytes are still in the variable; the null flag alone must make it a wrong key.
  const EXP_RESULT n = call(CIPHER, 1);
  EXPECT_TRUE(n.is_null);
  EXPECT_EQ(n.null_count, 1);
  EXPECT_EQ(error(), "message 1665");
  set(2, std::string(16, 'k'));
  rt.task(1).vars[0].is_null = 1;
  const EXP_RESULT empty = call(CIPHER, 1);
  EXPECT_FALSE(empty.is_null);
  // 16 bytes of vector and one block of padding, even with no data.
  EXPECT_EQ(empty.blob.size(), 32u);
  // A success clears the error.
  set(1, "ok");
  EXPECT_FALSE(call(CIPHER, 1).is_null);
  // The raw result is needed here: error() gives "" after a success, which does not show that the
  // value is null.
  EXPECT_TRUE(run(x_call(ENCRYPTIONERROR), 'A').is_null);
}

TEST_F(Crypto, Base64) {
  const struct {
    const char* plain;
    const char* coded;
  } rfc[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
             {"foobar", "Zm9vYmFy"}};
  for (const auto& c : rfc) {
    set(1, c.plain);
    EXPECT_EQ(run(x_call(TOBASE64, {x_var(0, 1)}), 'O').blob, c.coded);
    set(1, c.coded);
    EXPECT_EQ(run(x_call(FROMBASE64, {x_var(0, 1)}), 'O').blob, c.plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  set(1, all);
  set(1, run(x_call(TOBASE64, {x_var(0, 1)}), 'O').blob);
  EXPECT_EQ(run(x_call(FROMBASE64, {x_var(0, 1)}), 'O').blob, all);
  set(1, "Zm9v\r\nYmFy");
  EXPECT_EQ(run(x_call(FROMBASE64, {x_var(0, 1)}), 'O').blob, "foobar");
  set(1, "");
  EXPECT_TRUE(run(x_call(TOBASE64, {x_var(0, 1)}), 'O').is_null);
  // In order: a character outside the alphabet, a character after the padding, a lone character
  // with only 6 bits, and an 'h' whose unused low bits are not zero, where "Zg==" is the proper
  // form.
  for (const char* bad : {"Zm9v!", "Zg=a", "Z", "Zh=="}) {
    set(1, bad);
    EXPECT_TRUE(run(x_call(FROMBASE64, {x_var(0, 1)}), 'O').is_null) << bad;
  }
  rt.task(1).vars[0].is_null = 1;
  EXPECT_TRUE(run(x_call(TOBASE64, {x_var(0, 1)}), 'O').is_null);
}

TEST_F(Crypto, Utf8Conversions) {
  // Trailing blanks are dropped before the conversion, and the single byte E9 becomes the pair C3
  // A9.
  EXPECT_EQ(run(x_call(UTF8FROMANSI, {x_text("caf\xe9  ")}), 'O').blob, "caf\xc3\xa9");
  EXPECT_EQ(run(x_call(UTF8FROMANSI, {x_text("  x  ")}), 'O').blob, "x");
  EXPECT_EQ(run(x_call(UTF8TOANSI, {x_text("caf\xc3\xa9")}), 'O').blob, "caf\xe9");
  EXPECT_EQ(run(x_call(UTF8FROMANSI, {x_text("")}), 'O').blob, "");
  EXPECT_TRUE(run(x_call(UTF8FROMANSI, {x_null_a()}), 'O').is_null);
}

}  // namespace
