// The roads of form output that are not text: a console window outside
// background mode, a graphical printer's print job and the HTML page of an
// HTML or frameset form. The window system, the print jobs and the HTML
// output stand above this layer and answer FORM_ROAD_SERVICES; the text
// road (files, printer devices, variables, the console in background mode)
// is this layer's own.
#pragma once

#include <cstdint>

class DSP;
class GCTX;
struct TASK_IOFILE;

struct FORM_ROAD_SERVICES {
  // Each writes form into file (page letter, call mode 1 or 0 for filler)
  // as the Form Output does: 1 done, 0 failed.
  // A console file outside background mode (output mode 1). None: the
  // text road writes it (waits for the window system).
  int32_t (*window)(GCTX* ctx, TASK_IOFILE& file, const DSP& form, char letter, int32_t call_mode) = nullptr;
  // A graphical printer ('G', output mode 3). None: the text road writes
  // it to the file's name (waits for the print jobs).
  int32_t (*printer)(GCTX* ctx, TASK_IOFILE& file, const DSP& form, char letter, int32_t call_mode) = nullptr;
  // An HTML or frameset form to a file of kind 'S', 'R' or 'I'. None: the
  // text road writes its items (waits for the HTML output of web/).
  int32_t (*html)(GCTX* ctx, TASK_IOFILE& file, const DSP& form, char letter, int32_t call_mode) = nullptr;
};

// Installs the table (copied); returns the previous one. Start-up, before
// any thread starts.
FORM_ROAD_SERVICES form_road_services_set(const FORM_ROAD_SERVICES& services);
const FORM_ROAD_SERVICES& form_road_services();

// The road of a form written to a file: 'W' window, 'G' printer, 'H'
// HTML, 'T' text; 'X' an HTML or frameset form to a file that cannot take
// one (message 152).
char form_road_of(const TASK_IOFILE& file, const DSP& form, bool background);
