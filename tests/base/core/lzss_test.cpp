#include "base/core/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/core/memory.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes pack(LZSS& coder, const Bytes& in) {
  Bytes out(lzss_pack_bound(in.size()));
  unsigned char* end = coder.encode(in.data(), in.data() + in.size(), out.data());
  EXPECT_LE(static_cast<std::size_t>(end - out.data()), out.size());
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// Unpacks into a buffer of exactly `limit` bytes followed by guard bytes;
// fails the test when a guard byte changed. ok tells whether it succeeded.
Bytes unpack(LZSS& coder, const Bytes& in, std::size_t limit, bool* ok = nullptr) {
  constexpr std::size_t GUARD = 64;
  Bytes out(limit + GUARD, 0xA5);
  unsigned char* end = coder.decode(in.data(), in.data() + in.size(), out.data(), out.data() + limit);
  for (std::size_t i = limit; i < out.size(); ++i) {
    if (out[i] != 0xA5) {
      ADD_FAILURE() << "unpacker wrote past its limit at " << i - limit;
      break;
    }
  }
  if (ok) *ok = end != nullptr;
  if (!end) return {};
  EXPECT_GE(end, out.data());
  EXPECT_LE(end, out.data() + limit);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// The packed form's rules taken literally: a zero ring of 4096 bytes, first
// byte at 4078, every output byte written to the ring.
Bytes reference_unpack(const Bytes& in) {
  unsigned char ring[4096] = {};
  unsigned r = 4078;
  Bytes out;
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned flags = in[i++];
    for (int k = 0; k < 8; ++k, flags >>= 1) {
      if (flags & 1) {
        if (i == in.size()) return out;
        out.push_back(in[i]);
        ring[r] = in[i++];
        r = (r + 1) & 4095;
      } else {
        if (in.size() - i < 2) return out;
        unsigned p = in[i] | ((in[i + 1] & 0xF0u) << 4);
        unsigned len = (in[i + 1] & 0x0Fu) + 3;
        i += 2;
        for (unsigned j = 0; j < len; ++j) {
          unsigned char c = ring[(p + j) & 4095];
          out.push_back(c);
          ring[r] = c;
          r = (r + 1) & 4095;
        }
      }
    }
  }
  return out;
}

// The packing algorithm written out plainly (separate child arrays, byte-wise
// compares, output through a vector): the optimised packer must produce the
// same bytes.
class ReferencePacker {
 public:
  Bytes pack(const Bytes& in) {
    Bytes out;
    std::fill(std::begin(rson_) + N + 1, std::end(rson_), NIL);
    std::fill(std::begin(dad_), std::end(dad_), NIL);
    std::fill(std::begin(text_), std::end(text_), 0);
    std::size_t next = 0;
    int s = 0, r = N - F, len = 0;
    while (len < F && next < in.size()) text_[r + len++] = in[next++];
    if (len == 0) return out;
    for (int i = 1; i <= F; ++i) insert(r - i);
    insert(r);
    unsigned char code[17] = {0};
    int code_len = 1;
    unsigned mask = 1;
    do {
      if (match_len_ > len) match_len_ = len;
      if (match_len_ <= 2) {
        match_len_ = 1;
        code[0] |= static_cast<unsigned char>(mask);
        code[code_len++] = text_[r];
      } else {
        code[code_len++] = static_cast<unsigned char>(match_pos_);
        code[code_len++] = static_cast<unsigned char>(((match_pos_ >> 4) & 0xF0) | (match_len_ - 3));
      }
      if ((mask <<= 1) == 0x100) {
        out.insert(out.end(), code, code + code_len);
        code[0] = 0;
        code_len = 1;
        mask = 1;
      }
      int last = match_len_, i = 0;
      for (; i < last && next < in.size(); ++i) {
        erase(s);
        text_[s] = in[next];
        if (s < F - 1) text_[s + N] = in[next];
        ++next;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        insert(r);
      }
      for (; i < last; ++i) {
        erase(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) insert(r);
      }
    } while (len > 0);
    out.insert(out.end(), code, code + code_len);
    return out;
  }

 private:
  static constexpr int N = 4096, F = 18, NIL = N;
  void insert(int r) {
    int cmp = 1, p = N + 1 + text_[r];
    rson_[r] = lson_[r] = NIL;
    match_len_ = 0;
    for (;;) {
      int& child = cmp >= 0 ? rson_[p] : lson_[p];
      if (child == NIL) {
        child = r;
        dad_[r] = p;
        return;
      }
      p = child;
      int i = 1;
      for (; i < F; ++i) {
        if ((cmp = text_[r + i] - text_[p + i]) != 0) break;
      }
      if (i > match_len_) {
        match_pos_ = p;
        if ((match_len_ = i) >= F) break;
      }
    }
    dad_[r] = dad_[p];
    lson_[r] = lson_[p];
    rson_[r] = rson_[p];
    dad_[lson_[p]] = r;
    dad_[rson_[p]] = r;
    (rson_[dad_[p]] == p ? rson_[dad_[p]] : lson_[dad_[p]]) = r;
    dad_[p] = NIL;
  }
  void erase(int p) {
    if (dad_[p] == NIL) return;
    int q;
    if (rson_[p] == NIL) {
      q = lson_[p];
    } else if (lson_[p] == NIL) {
      q = rson_[p];
    } else {
      q = lson_[p];
      if (rson_[q] != NIL) {
        do q = rson_[q];
        while (rson_[q] != NIL);
        rson_[dad_[q]] = lson_[q];
        dad_[lson_[q]] = dad_[q];
        lson_[q] = lson_[p];
        dad_[lson_[p]] = q;
      }
      rson_[q] = rson_[p];
      dad_[rson_[p]] = q;
    }
    dad_[q] = dad_[p];
    (rson_[dad_[p]] == p ? rson_[dad_[p]] : lson_[dad_[p]]) = q;
    dad_[p] = NIL;
  }
  unsigned char text_[N + F - 1];
  int lson_[N + 1], rson_[N + 257], dad_[N + 1];
  int match_pos_ = 0, match_len_ = 0;
};

Bytes random_bytes(std::size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng() % static_cast<unsigned>(alphabet));
  return b;
}

Bytes text_like(std::size_t n, uint32_t seed) {
  static const char* words[] = {"record ", "the ", "engine ", "control ", "file ", "window ",
                                "state ", "of ", "and ", "value\n", "QUARN_ENV ", "12345 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 12];
  s.resize(n);
  return bytes_of(s);
}

struct Vector {
  const char* name;
  Bytes input;
  Bytes packed;
};

TEST(Lzss, PackedFormIsFixedToTheByte) {
  const Vector vectors[] = {
      {"empty", {}, {}},
      {"abc", bytes_of("abc"), {0x07, 0x61, 0x62, 0x63}},
      {"eight literals", bytes_of("abcdefgh"),
       {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00}},
      {"twenty zeros", Bytes(20, 0), {0x06, 0xDC, 0xFF, 0x00, 0x00}},
      {"overlapping run", bytes_of("abcabcabcabc"), {0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}},
  };
  LZSS coder;
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(pack(coder, v.input), v.packed);
    EXPECT_EQ(std::make_unique<ReferencePacker>()->pack(v.input), v.packed);
    EXPECT_EQ(unpack(coder, v.packed, v.input.size()), v.input);
    EXPECT_EQ(reference_unpack(v.packed), v.input);
  }
}

TEST(Lzss, RoundTripsRandomAndStructuredData) {
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  for (std::size_t n : {1u, 2u, 17u, 18u, 19u, 100u, 4077u, 4078u, 4095u, 4096u, 4097u, 9000u, 70000u}) {
    cases.push_back({"random " + std::to_string(n), random_bytes(n, static_cast<uint32_t>(n))});
  }
  cases.push_back({"small alphabet", random_bytes(50000, 7, 3)});
  cases.push_back({"text", text_like(200000, 1)});
  cases.push_back({"zeros", Bytes(100000, 0)});
  cases.push_back({"ones", Bytes(100000, 0xFF)});
  {
    Bytes period(30000);  // period just above the ring: matches must come from the window only
    Bytes base = random_bytes(4097, 11);
    for (std::size_t i = 0; i < period.size(); ++i) period[i] = base[i % base.size()];
    cases.push_back({"period 4097", period});
    Bytes p4078(30000);
    for (std::size_t i = 0; i < p4078.size(); ++i) p4078[i] = base[i % 4078];
    cases.push_back({"period 4078", p4078});
  }
  {
    Bytes mixed;
    for (int i = 0; i < 200; ++i) {
      Bytes chunk = (i % 3 == 0) ? random_bytes(300, static_cast<uint32_t>(i))
                                 : (i % 3 == 1) ? Bytes(static_cast<std::size_t>(i), 0) : text_like(500, i);
      mixed.insert(mixed.end(), chunk.begin(), chunk.end());
    }
    cases.push_back({"mixed runs", mixed});
  }

  LZSS coder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed = pack(coder, c.data);
    EXPECT_LE(packed.size(), lzss_pack_bound(c.data.size()));
    EXPECT_EQ(unpack(coder, packed, c.data.size()), c.data);
    EXPECT_EQ(reference_unpack(packed), c.data);
    // The coder keeps no state between calls.
    LZSS fresh;
    EXPECT_EQ(pack(fresh, c.data), packed);
    auto plain = std::make_unique<ReferencePacker>();
    EXPECT_EQ(plain->pack(c.data), packed);
  }
  // Compressible data does shrink.
  EXPECT_LT(pack(coder, Bytes(100000, 0)).size(), 100000u / 8);
  EXPECT_LT(pack(coder, text_like(100000, 2)).size(), 100000u / 2);
}

TEST(Lzss, PackingInPlaceKeepsTheBufferWhenItShrinks) {
  LZSS coder;
  Bytes data = text_like(50000, 3);
  Bytes expect = pack(coder, data);
  Bytes buf = data;
  unsigned char* moved = reinterpret_cast<unsigned char*>(1);
  unsigned char* end = coder.encode(buf.data(), buf.data() + buf.size(), buf.data(), &moved);
  EXPECT_EQ(moved, nullptr);
  ASSERT_GE(end, buf.data());
  ASSERT_LE(end, buf.data() + buf.size());
  EXPECT_EQ(Bytes(buf.data(), end), expect);

  // Nothing in, nothing out, no block.
  unsigned char one = 'x';
  moved = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(coder.encode(&one, &one, &one, &moved), &one);
  EXPECT_EQ(moved, nullptr);
}

TEST(Lzss, PackingInPlaceMovesOutputThatWouldOvertakeTheInput) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"one byte", Bytes{0x41}},
      {"eight literals", bytes_of("abcdefgh")},
      {"random", random_bytes(10000, 5)},
      // Shrinks overall but grows early: random head, zero tail.
      {"random head", [] {
         Bytes b = random_bytes(2000, 6);
         b.resize(40000, 0);
         return b;
       }()},
  };
  LZSS coder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expect = pack(coder, c.data);
    // Exactly the input's size, so that ASan sees a write past the source.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[c.data.size()]);
    std::memcpy(buf.get(), c.data.data(), c.data.size());
    unsigned char* moved = nullptr;
    unsigned char* end = coder.encode(buf.get(), buf.get() + c.data.size(), buf.get(), &moved);
    ASSERT_NE(moved, nullptr);
    ASSERT_GE(end, moved);
    ASSERT_LE(end - moved, mem_block_len(moved));
    EXPECT_GE(static_cast<std::size_t>(mem_block_len(moved)), c.data.size() + c.data.size() / 2);
    EXPECT_EQ(Bytes(moved, end), expect);
    mem_release(moved);
  }
}

TEST(Lzss, UnpackStopsAtItsLimit) {
  LZSS coder;
  const Bytes inputs[] = {Bytes(20, 0), bytes_of("abcabcabcabc"), text_like(5000, 4), random_bytes(3000, 8),
                          Bytes(70000, 7)};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes packed = pack(coder, in);
    bool ok = false;
    EXPECT_EQ(unpack(coder, packed, in.size(), &ok), in);
    EXPECT_TRUE(ok);
    // Room for more is fine; the output stops where the input does.
    EXPECT_EQ(unpack(coder, packed, in.size() + 100, &ok), in);
    for (std::size_t limit : {std::size_t{0}, in.size() / 2, in.size() - 1}) {
      unpack(coder, packed, limit, &ok);
      EXPECT_FALSE(ok) << "limit " << limit;
    }
  }
}

TEST(Lzss, ReferencesReadTheZeroRingAndWrapAround) {
  LZSS coder;
  // Eight references of 18 bytes to positions never written, a literal and
  // one more reference: zeros around the literal. The stream then ends inside
  // an item (one byte of a reference), which ends the unpacking.
  Bytes packed{0x00};
  for (int k = 0; k < 8; ++k) {
    packed.push_back(static_cast<unsigned char>(0x10 * k + 3));
    packed.push_back(static_cast<unsigned char>((k << 5) | 0x0F));
  }
  packed.insert(packed.end(), {0x01, 'z', 0x00, 0x00, 0xFF});
  Bytes want(8 * 18 + 1 + 3, 0);
  want[8 * 18] = 'z';
  EXPECT_EQ(reference_unpack(packed), want);
  EXPECT_EQ(unpack(coder, packed, want.size()), want);

  // 4104 literals, then a reference to the current ring position: it repeats
  // the bytes written 4096 before.
  Bytes lit = random_bytes(4104, 9);
  Bytes stream;
  for (std::size_t i = 0; i < lit.size(); i += 8) {
    stream.push_back(0xFF);
    stream.insert(stream.end(), lit.begin() + static_cast<std::ptrdiff_t>(i),
                  lit.begin() + static_cast<std::ptrdiff_t>(i + 8));
  }
  const unsigned pos = (4078 + 4104) & 4095;
  stream.insert(stream.end(), {0x00, static_cast<unsigned char>(pos & 0xFF),
                               static_cast<unsigned char>(((pos >> 4) & 0xF0) | 0x0F)});
  Bytes expect = lit;
  expect.insert(expect.end(), lit.begin() + 8, lit.begin() + 26);
  EXPECT_EQ(reference_unpack(stream), expect);
  EXPECT_EQ(unpack(coder, stream, expect.size()), expect);
}

TEST(Lzss, TruncatedAndDamagedInputNeverOverruns) {
  LZSS coder;
  Bytes original = text_like(3000, 12);
  original.insert(original.end(), 500, 0);
  Bytes packed = pack(coder, original);
  // Every prefix unpacks to a prefix of the original.
  for (std::size_t n = 0; n <= packed.size(); ++n) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    bool ok = false;
    Bytes got = unpack(coder, cut, original.size(), &ok);
    ASSERT_TRUE(ok) << n;
    ASSERT_LE(got.size(), original.size());
    ASSERT_TRUE(std::equal(got.begin(), got.end(), original.begin())) << n;
    if (n < packed.size() - 1) {
      ASSERT_LT(got.size(), original.size()) << n;
    }
  }
  // Flipped bytes: agree with the plain unpacker, or fail at the limit.
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    Bytes bad = packed;
    for (int k = 0; k < 1 + round % 5; ++k) bad[rng() % bad.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    Bytes want = reference_unpack(bad);
    bool ok = false;
    Bytes got = unpack(coder, bad, original.size(), &ok);
    if (want.size() <= original.size()) {
      ASSERT_TRUE(ok);
      ASSERT_EQ(got, want);
    } else {
      ASSERT_FALSE(ok);
    }
  }
  // Random garbage of every shape.
  for (int round = 0; round < 300; ++round) {
    Bytes junk = random_bytes(1 + rng() % 400, static_cast<uint32_t>(round));
    Bytes want = reference_unpack(junk);
    std::size_t limit = rng() % 2000;
    bool ok = false;
    Bytes got = unpack(coder, junk, limit, &ok);
    ASSERT_EQ(ok, want.size() <= limit);
    if (ok) {
      ASSERT_EQ(got, want);
    }
  }
}

}  // namespace

TEST(RunLengthPacking, SpecifiedForms) {
  std::string blanks(100, ' ');
  unsigned char out[200];
  EXPECT_EQ(text_rle_pack(out, blanks.data(), 100), 5);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{0, 3, 0, 100, ' '}));

  EXPECT_EQ(text_rle_pack(out, "abcdef", 6), 8);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFA);  // -6
  EXPECT_EQ(std::memcmp(out + 2, "abcdef", 6), 0);
}

TEST(RunLengthPacking, RoundTripsIncludingNulBytes) {
  const std::vector<std::string> texts = {
      std::string("aaaaab\0\0cccccccc", 16), std::string(600, 'x') + "yz", std::string("ab\0cd", 5),
      std::string(10, '\0'), "plain text", std::string("\0", 1), std::string(251, 'q'),
  };
  for (const auto& t : texts) {
    std::vector<unsigned char> packed(t.size() + 2);
    const auto len = static_cast<int32_t>(t.size());
    int32_t written = text_rle_pack(packed.data(), t.data(), len);
    ASSERT_LE(written, len + 2);
    std::vector<char> back(t.size() + 4, '#');
    text_rle_unpack(back.data(), len + 3, packed.data(), written);
    EXPECT_EQ(std::string(back.data(), t.size()), t);
    EXPECT_EQ(std::string(back.data() + t.size(), 3), "   ");  // blank-filled beyond the text
    EXPECT_EQ(back[t.size() + 3], '#');
  }
}

TEST(RunLengthPacking, UnpackStopsAtDestinationAndPackedEnd) {
  const unsigned char runs[] = {0, 5, 0, 200, 'z', 'k'};
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  text_rle_unpack(dst, 6, runs, sizeof runs);  // 5 packed bytes: the 'k' is beyond the header's count
  EXPECT_EQ(std::string(dst, 7), "zzzzzz#");
  const unsigned char raw[] = {0xFF, 0xFC, 'a', '\0', 'b', 'c'};  // -4: stored unpacked
  text_rle_unpack(dst, 3, raw, sizeof raw);
  EXPECT_EQ(std::string(dst, 4), std::string("a\0bz", 4));
  const unsigned char cut[] = {0, 2, 0, 7};  // an item cut off by the header's count
  text_rle_unpack(dst, 4, cut, sizeof cut);
  EXPECT_EQ(std::string(dst, 4), "    ");
}

TEST(RunLengthPacking, OverlongTextIsCutToTheHeaderRange) {
  std::string t;
  for (int i = 0; i < 40000; ++i) t.push_back(static_cast<char>('a' + i % 26));
  std::vector<unsigned char> packed(t.size() + 2);
  const int32_t written = text_rle_pack(packed.data(), t.data(), static_cast<int32_t>(t.size()));
  EXPECT_EQ(written, TEXT_RLE_MAX + 2);
  std::vector<char> back(TEXT_RLE_MAX);
  text_rle_unpack(back.data(), TEXT_RLE_MAX, packed.data(), written);
  EXPECT_EQ(std::string(back.data(), back.size()), t.substr(0, TEXT_RLE_MAX));
}

TEST(RunLengthPacking, DamagedInputStaysInsideBothBuffers) {
  // Exact-size heap buffers, so that any read or write past them is caught.
  std::mt19937 rng(1106);
  for (int round = 0; round < 2000; ++round) {
    const auto size = static_cast<int32_t>(rng() % 12);
    std::vector<unsigned char> packed(static_cast<std::size_t>(size));
    for (auto& b : packed) b = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    const auto length = static_cast<int32_t>(1 + rng() % 40);
    std::vector<char> out(static_cast<std::size_t>(length));
    text_rle_unpack(out.data(), length, packed.data(), size);
  }
  const unsigned char claims_more[] = {0x7F, 0xFF, 'a', 'b'};
  char dst[5];
  text_rle_unpack(dst, 5, claims_more, 4);
  EXPECT_EQ(std::string(dst, 5), "ab   ");
  const unsigned char raw_claims_more[] = {0x80, 0x00, 'a'};
  text_rle_unpack(dst, 5, raw_claims_more, 3);
  EXPECT_EQ(std::string(dst, 5), "a    ");
  // Without two bytes of header nothing is read: the field stays blank.
  for (int32_t size : {-1, 0, 1}) {
    text_rle_unpack(dst, 5, claims_more, size);
    EXPECT_EQ(std::string(dst, 5), "     ") << size;
  }
}
