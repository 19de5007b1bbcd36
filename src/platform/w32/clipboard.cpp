// Global memory and the clipboard of the process; under the X11 back end
// its text is also the CLIPBOARD selection, and another client's selection
// is read as text only.
#include "platform/w32/clipboard.h"

#include <strings.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32/backend.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// Storage behind one HGLOBAL. GlobalLock hands out a pointer into bytes, so the vector must not be
// resized once the block is in the map. Map nodes do not move, so adding other blocks leaves such
// pointers valid.
struct block {
  std::vector<unsigned char> bytes;
  int locks = 0;
};

// State shared by the memory and clipboard calls, guarded by mx. A handle is a key into blocks,
// not an address. Clearing or replacing an entry of data erases its block, so a handle given to
// SetClipboardData belongs to the clipboard from then on.
struct clip_tables {
  std::mutex mx;
  std::map<uintptr_t, block> blocks;
  uintptr_t next = 0x60000000;  // never reused
  bool open = false;
  std::thread::id opener;
  HWND owner = nullptr;
  std::map<UINT, HGLOBAL> data;
  std::vector<std::string> formats;  // registered, from 0xC000
  bool changed = false;  // set while open: published on closing
  bool foreign = false;  // the contents are another X client's text
};

// Never destroyed, so threads still running at process exit can go on using it.
clip_tables& C() {
  static auto* t = new clip_tables;
  return *t;
}

// Call with mx held. The opening thread decides; the owner window plays no part.
bool mine(clip_tables& c) { return c.open && c.opener == std::this_thread::get_id(); }

bool text_format(UINT f) { return f == CF_TEXT || f == CF_OEMTEXT || f == CF_UNICODETEXT; }

// A new block holding the bytes (under the clipboard's lock).
HGLOBAL new_block(clip_tables& c, const void* bytes, size_t n) {
  uintptr_t h = c.next;
  c.next += 4;
  block b;
  b.bytes.assign(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + n);
  // A block has at least one byte, so a locked pointer can always be read.
  if (b.bytes.empty()) b.bytes.push_back(0);
  c.blocks.emplace(h, std::move(b));
  return reinterpret_cast<HGLOBAL>(h);
}

// The block need not end in a zero; strnlen stops at its size.
std::string bytes_upto_nul(const block& b) {
  const char* p = reinterpret_cast<const char*>(b.bytes.data());
  return std::string(p, strnlen(p, b.bytes.size()));
}

// Reads little-endian units up to a zero unit or the end of the block; an odd last byte is
// ignored.
std::string utf8_of_utf16(const block& b) {
  std::string out;
  size_t n = b.bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    unsigned u = b.bytes[2 * i] | (static_cast<unsigned>(b.bytes[2 * i + 1]) << 8);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      unsigned lo = b.bytes[2 * i + 2] | (static_cast<unsigned>(b.bytes[2 * i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // low half is then skipped.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Writes little-endian units and a closing zero unit, so an empty text gives two bytes.
std::vector<unsigned char> utf16_of_utf8(const std::string& s) {
  std::vector<unsigned char> out;
  auto put = [&](unsigned u) {
    out.push_back(static_cast<unsigned char>(u & 0xFF));
    out.push_back(static_cast<unsigned char>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned u = 0xFFFD;
    // The lead byte gives the length: E2 82 AC is three bytes and becomes 0x20AC, stored as AC 20.
    // A stray continuation byte has length 1 and becomes U+FFFD.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off by the end of the text must not be read past it; its lead byte becomes
    // U+FFFD instead.
    if (i + len > s.size()) len = 1;
    if (len == 1) u = c < 0x80 ? c : 0xFFFD;
    else if (len == 2) u = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
    else if (len == 3) u = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
    else u = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
    i += len;
    if (u >= 0x10000) {
      u -= 0x10000;
      // The reverse of the joining above: 0x1F600 less 0x10000 is 0xF600, whose top ten bits give
      // D83D and low ten bits DE00.
      put(0xD800 + (u >> 10));
      put(0xDC00 + (u & 0x3FF));
    } else {
      put(u);
    }
  }
  put(0);
  return out;
}

// Under X11: another client's selection, when it owns one, replaces the
// contents (text only, read when asked for).
void take_foreign(clip_tables& c) {
  // Asked before mx is taken, so other clipboard calls are not held up by X11. Both 0 and -1 leave
  // the contents as they are.
  if (detail::x11_clipboard_foreign() != 1) return;
  std::lock_guard<std::mutex> g(c.mx);
  for (auto& [f, h] : c.data) c.blocks.erase(reinterpret_cast<uintptr_t>(h));
  c.data.clear();
  c.foreign = true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  uintptr_t h = c.next;
  c.next += 4;
  block b;
  // A request for 0 bytes gets one, and GlobalSize then reports 1.
  b.bytes.assign(bytes ? bytes : 1, 0);
  (void)flags;  // every block starts zeroed
  c.blocks.emplace(h, std::move(b));
  return reinterpret_cast<HGLOBAL>(h);
}

void* GlobalLock(HGLOBAL h) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  auto it = c.blocks.find(reinterpret_cast<uintptr_t>(h));
  if (it == c.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  return it->second.bytes.data();
}

BOOL GlobalUnlock(HGLOBAL h) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  auto it = c.blocks.find(reinterpret_cast<uintptr_t>(h));
  if (it == c.blocks.end() || it->second.locks == 0) return FALSE;
  // TRUE means still locked: after two locks the first unlock returns TRUE and the second FALSE.
  // FALSE also stands for an unknown or unlocked handle.
  return --it->second.locks > 0;
}

size_t GlobalSize(HGLOBAL h) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  auto it = c.blocks.find(reinterpret_cast<uintptr_t>(h));
  return it == c.blocks.end() ? 0 : it->second.bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL h) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  // The lock count is not consulted; pointers from GlobalLock end with the block.
  if (!c.blocks.erase(reinterpret_cast<uintptr_t>(h))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return h;
  }
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  clip_tables& c = C();
  {
    std::lock_guard<std::mutex> g(c.mx);
    if (c.open && !mine(c)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    bool again = c.open;
    c.open = true;
    c.opener = std::this_thread::get_id();
    c.owner = owner;
    // Opening again on the same thread only changes the owner. It must keep the changed flag, or
    // data set earlier would not be published on closing. Opens do not nest: one close ends them
    // all.
    if (again) return TRUE;
    c.changed = false;
  }
  // Runs after the block above has released mx, which take_foreign locks itself; std::mutex cannot
  // be locked twice by one thread.
  take_foreign(c);
  return TRUE;
}

BOOL CloseClipboard() {
  clip_tables& c = C();
  bool publish = false, has_text = false;
  std::string text;
  {
    std::lock_guard<std::mutex> g(c.mx);
    if (!mine(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    // Text that came from another client is not claimed as our own selection.
    publish = c.changed && !c.foreign;
    if (publish) {
      // The text for other X clients: the ANSI text, else the wide one.
      for (UINT f : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT}) {
        auto it = c.data.find(f);
        if (it == c.data.end()) continue;
        auto b = c.blocks.find(reinterpret_cast<uintptr_t>(it->second));
        if (b == c.blocks.end()) continue;
        text = f == CF_UNICODETEXT ? utf8_of_utf16(b->second) : bytes_upto_nul(b->second);
        if (f != CF_UNICODETEXT) text = detail::to_utf8(text.c_str(), static_cast<int>(text.size()));
        has_text = true;
        break;
      }
    }
    c.changed = false;
    c.open = false;
  }
  // The text was copied under the lock, so the X11 call can run without it. Changed contents
  // without text pass null, which gives the selection up.
  if (publish && !strcasecmp(display_backend(), "X11")) detail::x11_clipboard_own(has_text ? &text : nullptr);
  return TRUE;
}

BOOL EmptyClipboard() {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  if (!mine(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  for (auto& [f, h] : c.data) c.blocks.erase(reinterpret_cast<uintptr_t>(h));
  c.data.clear();
  // Emptying alone counts as a change, so closing afterwards withdraws the text offered before.
  c.changed = true;
  c.foreign = false;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  if (!mine(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!data || !c.blocks.count(reinterpret_cast<uintptr_t>(data))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto it = c.data.find(format);
  // The replaced block was the clipboard's to free. Setting the same handle again must not erase
  // it, as it is stored on the next line.
  if (it != c.data.end() && it->second != data) c.blocks.erase(reinterpret_cast<uintptr_t>(it->second));
  c.data[format] = data;
  c.changed = true;
  if (c.foreign) {
    // Setting data ends another client's contents.
    for (auto i = c.data.begin(); i != c.data.end();) {
      if (i->first != format) {
        c.blocks.erase(reinterpret_cast<uintptr_t>(i->second));
        i = c.data.erase(i);
      } else {
        ++i;
      }
    }
    c.foreign = false;
  }
  return data;
}

HANDLE GetClipboardData(UINT format) {
  clip_tables& c = C();
  {
    std::lock_guard<std::mutex> g(c.mx);
    if (!mine(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    auto it = c.data.find(format);
    // The handle stays the clipboard's; a caller that frees it leaves the entry pointing at no
    // block.
    if (it != c.data.end()) return it->second;
    if (!c.foreign || !text_format(format)) return nullptr;
  }
  // Another client's text, asked for now and kept until the next change.
  std::string utf8;
  // The wait can last up to 2000 ms, so it is done without holding mx.
  if (!detail::x11_clipboard_fetch(&utf8, 2000)) return nullptr;
  std::vector<unsigned char> bytes;
  if (format == CF_UNICODETEXT) {
    bytes = utf16_of_utf8(utf8);
  } else {
    std::string ansi = detail::from_utf8(utf8);
    bytes.assign(ansi.begin(), ansi.end());
    bytes.push_back(0);
  }
  std::lock_guard<std::mutex> g(c.mx);
  // The lock was dropped during the fetch, so the clipboard may have been closed or refilled
  // meanwhile; the fetched text is then discarded.
  if (!mine(c) || !c.foreign) return nullptr;
  HGLOBAL h = new_block(c, bytes.data(), bytes.size());
  c.data[format] = h;
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  // Another X client's contents are text only.
  if (detail::x11_clipboard_foreign() == 1) return text_format(format);
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  if (c.foreign) return text_format(format);
  return c.data.count(format) != 0;
}

int CountClipboardFormats() {
  // Three stands for the formats text_format accepts, each of which GetClipboardData can make from
  // the foreign text.
  if (detail::x11_clipboard_foreign() == 1) return 3;
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  return c.foreign ? 3 : static_cast<int>(c.data.size());
}

UINT RegisterClipboardFormat(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  // Names match without regard to case, so registering one again returns its first number. Numbers
  // follow the position in the list, so entries must never be removed or reordered.
  for (size_t i = 0; i < c.formats.size(); ++i)
    if (strcasecmp(c.formats[i].c_str(), name) == 0) return static_cast<UINT>(0xC000 + i);
  // The last number given out is 0xC000 + 0x3FFE = 0xFFFE.
  if (c.formats.size() >= 0x3FFF) return 0;
  c.formats.push_back(name);
  return static_cast<UINT>(0xC000 + c.formats.size() - 1);
}

}  // namespace w32
