// Reading an application's description from JSON (the format is in
// README.md). Every error names the file, the place in the document (a JSON
// pointer) and what is wrong; the first error ends the reading.
#pragma once

#include <string>

#include "app_builder/app_desc.h"

// Parses the JSON text of a description (source: the file name for
// messages) into desc and checks every reference in it (ids unique, data
// files, fields, keys, columns, expressions, forms, tasks, programs,
// rights and folders named by their number or name exist). Empty on
// success, else the message "<source>: <pointer>: <what>".
std::string app_desc_parse(const std::string& text, const std::string& source, APP_DESC& desc);
// Reads and parses a description file.
std::string app_desc_read_file(const std::string& path, APP_DESC& desc);
