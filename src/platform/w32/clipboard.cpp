// Global memory and the clipboard of the process.
#include "platform/w32/clipboard.h"

#include <strings.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32/state.h"

namespace w32 {

namespace {

struct block {
  std::vector<unsigned char> bytes;
  int locks = 0;
};

struct clip_tables {
  std::mutex mx;
  std::map<uintptr_t, block> blocks;
  uintptr_t next = 0x60000000;  // never reused
  bool open = false;
  std::thread::id opener;
  HWND owner = nullptr;
  std::map<UINT, HGLOBAL> data;
  std::vector<std::string> formats;  // registered, from 0xC000
};

clip_tables& C() {
  static auto* t = new clip_tables;
  return *t;
}

bool mine(clip_tables& c) { return c.open && c.opener == std::this_thread::get_id(); }

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  uintptr_t h = c.next;
  c.next += 4;
  block b;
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
  if (!c.blocks.erase(reinterpret_cast<uintptr_t>(h))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return h;
  }
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  if (c.open && !mine(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.opener = std::this_thread::get_id();
  c.owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  if (!mine(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  c.open = false;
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
  if (it != c.data.end() && it->second != data) c.blocks.erase(reinterpret_cast<uintptr_t>(it->second));
  c.data[format] = data;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  if (!mine(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = c.data.find(format);
  return it == c.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  return c.data.count(format) != 0;
}

int CountClipboardFormats() {
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  return static_cast<int>(c.data.size());
}

UINT RegisterClipboardFormat(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  clip_tables& c = C();
  std::lock_guard<std::mutex> g(c.mx);
  for (size_t i = 0; i < c.formats.size(); ++i)
    if (strcasecmp(c.formats[i].c_str(), name) == 0) return static_cast<UINT>(0xC000 + i);
  if (c.formats.size() >= 0x3FFF) return 0;
  c.formats.push_back(name);
  return static_cast<UINT>(0xC000 + c.formats.size() - 1);
}

}  // namespace w32
