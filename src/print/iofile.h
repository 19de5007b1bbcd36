// The I/O files of a running task as form output sees them: the runtime
// record of one file (its counters shared with the copies a subtask takes
// of a parent's file), its open (now, or prepared with the open deferred to
// the first form), its page end and its close. Output goes through the data
// layer's I/O files; a file written in replace mode ('W') is written to a
// work file beside it and renamed over it at a sound close, so a run that
// fails leaves the previous output whole. A kind 'V' file lives in a
// variable (a text buffer given by the caller).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DSP;
class XML_DOC;
struct FM_CTX;
struct XML_IO_ENTRY;

// The 116-byte I/O file entry of a task definition (little-endian words).
enum : int32_t {
  IOF_ID_AT = 0,
  IOF_PAGE_LEN_AT = 4,     // page length; 0 not set
  IOF_SHARE_EXPR_AT = 8,   // share-name expression; 0 none
  IOF_PRINTER_AT = 12,     // printer number (byte)
  IOF_PAPER_AT = 13,       // paper letter
  IOF_NAME_EXPR_AT = 16,   // the name's expression, 0 the name below (read by the task instance)
  IOF_HEAD_LEVEL_AT = 20,  // page header: task level, form number
  IOF_HEAD_FORM_AT = 24,   // kind 'V': the variable's task level offset
  IOF_FOOT_LEVEL_AT = 28,  // page footer: task level, form number
  IOF_FOOT_FORM_AT = 32,   // kind 'V': the variable's field number
  IOF_NAME_AT = 36,        // file or device name, 28 characters, blank or zero padded
  IOF_NAME_LEN = 28,
  IOF_ACCESS_AT = 64,      // 'R', 'W', 'A'
  IOF_KIND_AT = 65,        // 'C', 'G', 'P', 'R', 'S', 'I', 'D', 'V'; others: a sequential file
  IOF_MEDIA_AT = 66,       // 'P' paged, 'N' none, others plain lines
  IOF_SHARE_NAME_AT = 76,  // share name, 20 characters
  IOF_TITLE_AT = 96,       // console title, 20 characters
  IOF_ENTRY_SIZE = 116,
};

// The counters of a file, shared by the copies of a shared file.
struct IOFILE_CELLS {
  int32_t page_len = 0;
  int32_t handle = -1;
  int32_t break_requested = 0;
  int32_t page_no = 1;
  int32_t position = 0;
  int32_t page_pending = 1;
  int32_t open_level = 0;  // 0 closed, 1 prepared (open deferred), 2 open
  int32_t footer_written = 0;  // the page's footer is out (a dropped 'S' form); cleared at the page end
  long merge_handle = -1;      // the file's template merge run (-1: none); ended at the close
  // 1 while a paged file's page is at its end: after a form no further line
  // fits above its footer, or the page ended and the next has not begun.
  uint8_t end_of_page = 0;
  // A work file's output not handed to the data layer yet: nobody sees the
  // work file before the close renames it, so its writes are gathered and
  // handed over in blocks (at IOFILE_BLOCK bytes and at the close).
  std::string pending;
};
inline constexpr std::size_t IOFILE_BLOCK = 64 * 1024;

struct TASK_IOFILE {
  // From the definition.
  int32_t number = 0;  // 1-based among its task's I/O files
  // Its number counted over the open task levels: number plus the I/O file
  // counts of the levels from the root down to its task's.
  int32_t tree_number = 0;
  char kind = 'S';
  char media = ' ';
  char access = 'W';
  uint8_t printer = 0;
  char share_name[20] = {};
  const DSP* head = nullptr;  // page header and footer forms (none: null)
  const DSP* foot = nullptr;
  int32_t head_level = 0, foot_level = 0;
  // Resolved at preparation: the name, or the failure of its expression.
  std::string name;
  bool name_failed = false;
  char open_first_use = ' ';  // 'O' defers the open to the first form
  // Runtime.
  std::shared_ptr<IOFILE_CELLS> cells = std::make_shared<IOFILE_CELLS>();
  int32_t open = 0;
  int32_t forms_on_page = 0;
  const DSP* last_form = nullptr;
  int32_t level_offset = 0;  // 0 own file; n: copied from the owner n levels up
  bool attrs_held = false;   // a printer device holding its printer's attribute set
  FM_CTX* fm = nullptr;      // the data layer's context the file is written through
  int32_t slot = -1;         // the data layer's file slot
  std::string work_name;     // replace mode: the work file written until the close
  // A requester file ('R', "REQUESTER" or no name): name is a private
  // temporary file, read into the request's reply and deleted at the close.
  bool temp_name = false;
  std::string* var = nullptr;  // kind 'V': the variable's text
  // Kind 'V': the variable's task level offset (from the file's task) and
  // field number, and the text the file writes into (var points at it).
  int32_t var_level = 0, var_field = 0;
  std::shared_ptr<std::string> var_text;
  std::size_t read_pos = 0;    // kind 'V': the next line read
  int32_t last_io = 0;         // the last write's result
  // Output that did not reach the file (its open, a write, or the rename of
  // the work file failed), with the system's error number then (0: none).
  bool lost = false;
  int lost_errno = 0;
  int32_t read_status = 1;     // 1 while reads succeed; 0 after a failed one (the end) until reopened
  // From the instance's prepared record: kind 'V' converts between the
  // variable's code page and the file's (1); the two logical-to-visual
  // flags of right-to-left text.
  int32_t conversion = 0;
  int32_t visual[2] = {0, 0};
  // An XML document carried by the file: written out at its close (kind
  // 'D' to the file's name, kind 'V' into the variable) and released with
  // the record.
  std::shared_ptr<XML_DOC> xml;
  // The XML built-ins' view of a kind 'D' or 'V' file, made when one first
  // names the file; its document becomes the file's at the close.
  std::shared_ptr<XML_IO_ENTRY> xml_entry;
};

// Writes the file's XML document out (kinds 'D' and 'V' with write or
// append access; others nothing). 0, or 16 when it could not be written.
int32_t iofile_xml_flush(TASK_IOFILE& f);

// Fills the record from a 116-byte entry (head and foot forms are the
// caller's to resolve).
void iofile_from_entry(TASK_IOFILE& f, const uint8_t* entry);

// Opens (mode 2) or prepares (mode 1) the file; a prepared file is opened by
// a later call with mode 2. A failed name expression opens nothing. 1 when
// the file is open (or prepared) afterwards.
int32_t iofile_open(TASK_IOFILE& f, int32_t mode);
// Writes data (line: end the line after it; a variable with its conversion
// flag set takes it converted into the file's code page); 0 or the data
// layer's result.
// A failed write closes the file for further output.
int32_t iofile_write(TASK_IOFILE& f, const char* data, int32_t length, int32_t line, uint8_t attribute);
// Hands the gathered output of a work file to the data layer; 0 or the
// failed write's result (the file is then closed for further output).
int32_t iofile_flush(TASK_IOFILE& f);
// Reads the next line of a readable file into out (a variable with its
// conversion flag set converted from the file's code page); 0, 2 at the
// end, or the data layer's result.
int32_t iofile_read_line(TASK_IOFILE& f, std::string* out);
// One read of at most width bytes into out: a line, or a block on a file
// without line media ('N'); the read-status word takes the result (1 read,
// 0 failed). The read-status word.
int32_t iofile_read(TASK_IOFILE& f, int32_t width, std::string* out);
// Ends the page: a form feed on paged media, the counters advanced. 1.
int32_t iofile_page_end(TASK_IOFILE& f);
// Closes the file. sound: a replace-mode work file is renamed over the
// file's name; otherwise it is deleted and the previous file stays.
void iofile_close(TASK_IOFILE& f, bool sound);
// The line that says an output file's output was lost (empty when it was
// not): the file's name and the system's reason.
std::string iofile_lost_text(const TASK_IOFILE& f);

// A subtask's file takes over its owner's (levels up): the owner's record
// is copied (the counters are shared) and the owner's record at that moment
// kept in *snapshot.
void iofile_share(TASK_IOFILE& f, const TASK_IOFILE& owner, int32_t levels, TASK_IOFILE* snapshot);
// At the subtask's end: its record is copied back into the owner's only
// when the owner's record still equals the snapshot. True when copied.
bool iofile_unshare(TASK_IOFILE& f, TASK_IOFILE& owner, const TASK_IOFILE& snapshot);

// A console name ("CONSOLE", "CON", "CON:", any case) or an empty one.
bool iofile_console_name(const std::string& name);
