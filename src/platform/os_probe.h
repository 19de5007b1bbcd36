// Probes of the running system and the desktop's document launcher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The kernel release as major and minor numbers (0 and 0 when unknown).
void os_release(int* major, int* minor);
// The language of the user interface from the locale variables (LC_ALL,
// LC_MESSAGES, LANG, in that order): its two- or three-letter code, empty
// when none is set or it is "C" or "POSIX".
std::string ui_language();
// Bytes of the process's private writable mappings (its commit charge).
int64_t private_committed_bytes();
// A graphical desktop session is reachable (DISPLAY or WAYLAND_DISPLAY set).
bool desktop_present();
// True when the name is a program that can be run: a path to an
// executable file, or a bare name found executable in PATH.
bool is_program(const std::string& name);
// Hands a document or URL to the desktop's opener (xdg-open) with the given
// environment, without waiting: 0, ENOENT when a local document is
// missing, ENXIO without a desktop, or spawn's error.
int open_document(const std::string& document, const std::vector<std::string>& environment);

}  // namespace plat
