/*
 * Finds the first icon group in a PE image held in memory and writes its largest picture out as a
 * one-image ICO file. parse checks the headers and records the sections and the resource
 * directory; entry searches one directory level, and resource chains three of them to a range of
 * file bytes. pe_first_icon calls resource twice, first for the group and then for the icon the
 * group names. Directory offsets count from the start of the resources but the data itself is
 * given by image address, which file_of turns into a file offset.
 */
#include "gui/frame/draw/pe_icon.h"

namespace {

constexpr uint32_t RT_ICON_ID = 3;
constexpr uint32_t RT_GROUP_ICON_ID = 14;

struct reader {
  const uint8_t* d;
  size_t n;
  // Compares by subtraction because at + len could wrap. With n = 100 and at = 96, a len of 4
  // passes and 5 fails.
  bool has(size_t at, size_t len) const { return at <= n && len <= n - at; }
  // Neither u16 nor u32 checks bounds, so has() must have covered the bytes first. Both read
  // little-endian at any alignment.
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
  uint32_t u32(size_t at) const {
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
  }
};

struct section {
  uint32_t va, vsize, raw, rawsize;
};

struct image {
  reader r;
  std::vector<section> sections;
  size_t rsrc = 0;       // file offset of the resource directory
  uint32_t rsrc_va = 0;  // and its address
  size_t rsrc_size = 0;

  // The file offset of an address inside a section, with len bytes there.
  bool file_of(uint32_t va, size_t len, size_t* at) const {
    for (const section& s : sections) {
      // Only bytes both mapped and stored in the file count. With va 0x2000, vsize 0x300, raw
      // 0x600 and rawsize 0x400, address 0x2010 gives offset 0x610 and allows at most 0x2F0 bytes.
      const uint32_t span = s.vsize > s.rawsize ? s.rawsize : s.vsize;
      if (va >= s.va && va - s.va < span && len <= span - (va - s.va)) {
        const size_t off = static_cast<size_t>(s.raw) + (va - s.va);
        if (!r.has(off, len)) return false;
        *at = off;
        return true;
      }
    }
    return false;
  }
};

bool parse(const reader& r, image* img) {
  img->r = r;
  if (!r.has(0, 64) || r.d[0] != 'M' || r.d[1] != 'Z') return false;
  const size_t pe = r.u32(60);
  if (!r.has(pe, 24) || r.u32(pe) != 0x00004550) return false;
  const uint16_t nsec = r.u16(pe + 6);
  const uint16_t opt_size = r.u16(pe + 20);
  const size_t opt = pe + 24;
  if (!r.has(opt, opt_size) || opt_size < 2) return false;
  // The magic tells PE32 from PE32+, whose longer header moves the data directories from byte 96
  // to 112. Their count is the four bytes just before them.
  const uint16_t magic = r.u16(opt);
  size_t dirs;
  if (magic == 0x10B)
    dirs = 96;
  else if (magic == 0x20B)
    dirs = 112;
  else
    return false;
  if (opt_size < dirs + 4 * 8 || !r.has(opt + dirs - 4, 4)) return false;
  const uint32_t ndirs = r.u32(opt + dirs - 4);
  // The resource directory has index 2, so at least three entries of 8 bytes must exist.
  if (ndirs < 3 || opt_size < dirs + 3 * 8) return false;
  img->rsrc_va = r.u32(opt + dirs + 2 * 8);
  img->rsrc_size = r.u32(opt + dirs + 2 * 8 + 4);
  const size_t sec = opt + opt_size;
  if (nsec > 96 || !r.has(sec, static_cast<size_t>(nsec) * 40)) return false;
  for (uint16_t i = 0; i < nsec; ++i) {
    const size_t s = sec + static_cast<size_t>(i) * 40;
    // The header stores size before address in both pairs, so the reads are swapped to match the
    // field order of section.
    img->sections.push_back({r.u32(s + 12), r.u32(s + 8), r.u32(s + 20), r.u32(s + 16)});
  }
  if (img->rsrc_va == 0 || img->rsrc_size < 16) return false;
  return img->file_of(img->rsrc_va, 16, &img->rsrc);
}

// A directory's entry with the id (or the first entry for id 0); its
// target offset inside the resource section, and whether it is a
// subdirectory.
bool entry(const image& img, size_t dir_off, uint32_t id, uint32_t* target, bool* subdir) {
  const reader& r = img.r;
  if (dir_off > img.rsrc_size || img.rsrc_size - dir_off < 16 || !r.has(img.rsrc + dir_off, 16)) return false;
  const size_t d = img.rsrc + dir_off;
  // Named entries and numbered entries are counted separately but lie in one run, the named ones
  // first.
  const uint32_t count = static_cast<uint32_t>(r.u16(d + 12)) + r.u16(d + 14);
  if (count == 0 || count > 4096) return false;
  const size_t first = dir_off + 16;
  if (first > img.rsrc_size || (img.rsrc_size - first) / 8 < count || !r.has(img.rsrc + first, count * 8))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = img.rsrc + first + i * 8;
    const uint32_t name = r.u32(e), off = r.u32(e + 4);
    // A set high bit in the first word means a string name, which cannot match a number. Id 0
    // accepts either kind.
    if (id != 0 && ((name & 0x80000000u) || name != id)) continue;
    *subdir = (off & 0x80000000u) != 0;
    *target = off & 0x7FFFFFFFu;
    return true;
  }
  return false;
}

// The data of the resource type/id (id 0: the first), first language.
bool resource(const image& img, uint32_t type, uint32_t id, size_t* at, size_t* len) {
  uint32_t t = 0;
  bool sub = false;
  // The levels are type, id and language. The first two must lead to subdirectories and the last
  // to a data entry.
  if (!entry(img, 0, type, &t, &sub) || !sub) return false;
  if (!entry(img, t, id, &t, &sub) || !sub) return false;
  if (!entry(img, t, 0, &t, &sub) || sub) return false;
  if (t > img.rsrc_size || img.rsrc_size - t < 16 || !img.r.has(img.rsrc + t, 16)) return false;
  const uint32_t va = img.r.u32(img.rsrc + t), size = img.r.u32(img.rsrc + t + 4);
  if (size == 0 || size > (64u << 20)) return false;
  if (!img.file_of(va, size, at)) return false;
  *len = size;
  return true;
}

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

}  // namespace

std::vector<uint8_t> pe_first_icon(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (!data) return out;
  image img;
  if (!parse(reader{data, size}, &img)) return out;
  size_t g = 0, glen = 0;
  if (!resource(img, RT_GROUP_ICON_ID, 0, &g, &glen) || glen < 6) return out;
  const reader& r = img.r;
  const uint16_t count = r.u16(g + 4);
  if (r.u16(g) != 0 || r.u16(g + 2) != 1 || count == 0 || (glen - 6) / 14 < count) return out;
  // The largest image of the group.
  int best = -1;
  uint32_t best_area = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = g + 6 + static_cast<size_t>(i) * 14;
    // A size byte of 0 stands for 256, which does not fit in a byte.
    const uint32_t w = data[e] ? data[e] : 256, h = data[e + 1] ? data[e + 1] : 256;
    // The strict comparison keeps the earlier of two equal sizes: of two 32 by 32 images at
    // different colour depths, the first listed wins.
    if (best < 0 || w * h > best_area) best = i, best_area = w * h;
  }
  const size_t e = g + 6 + static_cast<size_t>(best) * 14;
  const uint16_t id = r.u16(e + 12);
  // Id 0 would make resource return whichever icon comes first, not the one this group names.
  if (id == 0) return out;
  size_t at = 0, len = 0;
  if (!resource(img, RT_ICON_ID, id, &at, &len)) return out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  // Group and ICO entries agree in their first 8 bytes. After the size, the group has a 2-byte id
  // where the ICO file has a 4-byte offset, so the rest is written anew.
  out.insert(out.end(), data + e, data + e + 8);  // width, height, colours, reserved, planes, bit count
  put32(out, static_cast<uint32_t>(len));
  // The picture follows the 6-byte header and the single 16-byte entry: 6 + 16 = 22.
  put32(out, 22);
  out.insert(out.end(), data + at, data + at + len);
  return out;
}
