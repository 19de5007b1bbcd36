// What a browser client is told to report back (FLWMTR::client_config) and
// the events it reports: the "act" elements of its "<flwmtr_msg>" block.
#pragma once

#include "base/text/mstring.h"

struct FLWMTR;

// The attributes of the configuration element, in the order they are sent,
// with the flag each one carries.
struct FLWMTR_CLIENT_ATTR {
  const char* name;
  int flag;
};
inline constexpr FLWMTR_CLIENT_ATTR FLWMTR_CLIENT_ATTRS[] = {
    {"start", 0}, {"end", 1}, {"dataview", 4}, {"task", 2}, {"taskflw", 3}, {"recomp", 5}, {"flwop", 6},
};

// The value a flag has for the client of the monitor's context: on while
// the monitor is on and the local flag is set, or while the context's
// RemoteFlowMonitor is on, a remote monitor is logged in and its flag is set.
int flwmtr_client_flag(const FLWMTR* monitor, int flag);

// Finds "<act " starting within [from, to] of the message: -1 when there is
// none (or it has no closing ">"), else the position of its closing ">".
// category: the first character of "type" (blank when missing or empty);
// code: "id" (-1 when missing); info and time: "info" and "time" (empty
// when missing).
int flwmtr_client_line_parse(const Mstring& message, int from, int to, char* category, int* code, Mstring* info,
                             Mstring* time);
