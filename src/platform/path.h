// The adapter between stored paths (Windows form: backslashes, drive letters,
// any letter case) and the file system.
//
// Stored and compared texts keep their own form; only the text handed to the
// system goes through os_path().
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Maps a drive letter (either case) to a folder. An empty folder removes the
// mapping. Installed from the engine's settings at start-up.
void path_set_drive(char letter, const std::string& folder);
void path_clear_drives();
// The folder of a drive letter, or empty when it has none.
std::string path_drive(char letter);

// The file-system path of a stored path: backslashes become '/', a leading
// "X:" is replaced by the drive's folder, and each part of the path that does
// not exist under its exact name is looked up without regard to letter case
// (parts that exist under no case are kept as written, for new files).
// Nothing when the path names a drive that has no mapping.
std::optional<std::string> os_path(std::string_view stored);

// Only the separator change and drive mapping, without looking at the disk.
std::optional<std::string> os_path_syntax(std::string_view stored);

}  // namespace plat
