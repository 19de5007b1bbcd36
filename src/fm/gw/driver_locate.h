// Loading of gateway modules and plain libraries (DRIVER_LOCATE) and the
// process-wide cache of loaded modules.
//
// Every module is loaded from the gateway folder only: a configured name
// ("QNDB0005", "QNDB0005.DLL", "QN_OCX.DLL") names the module lib<name in
// lower case>.so there, found without regard to letter case; a name that
// holds a path separator or a drive is refused. The folder is the engine's
// own folder unless start-up names another (gw_folder_set).
//
// Database and communication gateways are named by the INI section
// "QUARN_GATEWAYS" (keys "QNDB00".."QNDB29" and "QNCOMM00".."QNCOMM09"),
// else by the process environment. The system-wide profile that a Windows
// engine read between the two has no counterpart here: a name is found in
// the INI file or the environment, nowhere else.
//
// The cache lives from gw_cache_init to gw_cache_free (engine clean-up); a
// cached module is never unloaded before. Its lookups and loads are
// serialised by a lock of their own.
#pragma once

#include <cstdint>
#include <string>

// Module types.
enum : char {
  DRIVER_COMM = 'C',     // communication gateway: entry comm_info_get
  DRIVER_DBMS = 'D',     // database gateway: entry fm_info_get
  DRIVER_LIBRARY = 'L',  // plain library: no entry, the module handle
  DRIVER_USER = 'U',     // user-bound library: entry QUARN_BIND
};

inline constexpr const char* DRIVER_BAD_TYPE_TEXT = "Invalid Driver Type in DRIVER_LOCATE";
inline constexpr const char* DRIVER_BAD_NAME_FORMAT = "Invalid driver name : %s";
inline constexpr const char* DRIVER_16BIT_FORMAT = "Failed to load 16 Bit driver (used only for win32s) : %s";
inline constexpr const char* DRIVER_LOAD_FAILED_FORMAT = "Failed to load driver : %s";
inline constexpr const char* GATEWAYS_SECTION = "QUARN_GATEWAYS";
inline constexpr const char* AS400_GATEWAY_VARIABLE = "__AS400GW";

// For 'C' and 'D' name points at a byte holding the gateway number (the
// communication type plus 1, or the DBMS index plus 1); for 'L' and 'U' it
// is the library's name. 'C': the entry record of comm_info_get; 'D': the
// DBMS_ENTRY of fm_info_get; 'L': the module handle; 'U': what QUARN_BIND
// returns. Null on any failure; an unknown type letter is a fatal stop.
void* DRIVER_LOCATE(char type, const void* name);

void gw_cache_init();
void gw_cache_free();
// The module handle of a DBMS index's gateway, or null.
void* gw_dbms_module(int32_t index);
// Whether the gateway of a DBMS index is loaded with the libraries it calls.
// A module that exports fm_libraries_load (gw_abi.h) loads them with itself
// outside background mode; in background mode when it starts, or here
// first: the start-up's check of the gateways asks, so that one whose
// libraries cannot be loaded is reported as not loaded (the loader's text
// to the error log). False for an index without a module.
bool gw_dbms_ready(int32_t index);
// Shows a plain text of the data layer: the calling thread's context's
// message sink in background mode, otherwise a system-modal error box.
void gw_message(const char* text);
// Reports a module or library that does not load. In background mode the
// start-up names every gateway module that did not load on the one line it
// shows (its setting and folder), so the loader's own text goes to the
// error log only; otherwise as gw_message.
void gw_load_message(const char* text);

// The folder gateways and libraries load from (no trailing '/'). Set at
// start-up before any thread starts.
void gw_folder_set(const std::string& folder);
std::string gw_folder();

// The key of a gateway ("QNDB05", "QNCOMM02") into out (16 bytes).
void gw_key(char type, int32_t number, char* out);
// The gateway-name lookup of a key: the file name (cut at its first ',')
// into out (262 bytes); *bits16 when it is marked 16-bit. The length.
int32_t gw_name_lookup(const char* key, char* out, bool* bits16);
