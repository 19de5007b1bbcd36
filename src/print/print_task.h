// Form output in the running engine: the I/O files of each open task (kept
// per context, in definition order), their open at the task's start and
// their close at its end, and the Form Output operation's executor over
// the task tree. print_services_install() puts them into the runtime's
// services tables.
#pragma once

#include <cstdint>
#include <vector>

class GCTX;
class MERGE_CTX;
class RT;
struct RT_TASK;
struct TASK_DEF;
struct TASK_IOFILE;
struct FORM_OUT_CTX;
struct OPS_PRINT_SERVICES;
struct MERGE_FORM;
struct MERGE_TAGS;
struct PROP_MERGE_TAGS;
class DSP;

// The context's form output state (made on first use).
FORM_OUT_CTX& print_ctx_of(GCTX* ctx);
// Releases the context's state: open files are closed as failed runs, its
// merge context deleted.
void print_ctx_release(GCTX* ctx);
// The context's template merge context (made with its state, or at its
// first use when the library loaded after the context); null without the
// library.
MERGE_CTX* print_merge_ctx(GCTX* ctx);

// Opens (setting 129 'O': prepares) the I/O files of the task at level of
// the context's tree: console files first, then the others. Their records;
// null for a task without I/O files (it keeps no records).
std::vector<TASK_IOFILE>* task_iofiles_open(GCTX* ctx, int32_t level);
// The records of a task's I/O files; null before they were opened.
std::vector<TASK_IOFILE>* task_iofiles_of(GCTX* ctx, const RT_TASK* rt);
// Detaches the forms of the task at level's Form Output operations from the
// files they wrote to (a file's last form is never an ended task's form).
// Called by task_iofiles_close before the files close.
void form_output_task_end(GCTX* ctx, int32_t level);
// Closes the I/O files of the task at level (sound: the task did not end
// by an abort; replace-mode files are then renamed over their names).
void task_iofiles_close(GCTX* ctx, int32_t level, bool sound);

// The Form Output operation: entry detail (1-based) of the current task's
// form output table, call mode 1 (0 filler). 1 done, 0 failed.
int32_t form_output_op(RT& rt, int32_t detail, int32_t call_mode);

// Template merge forms. Starts the file's merge run when none runs (its
// plain file given up; a template that cannot be merged shows the
// library's message and leaves the file closed) and resolves the indices
// of the form's tags in the template (tags named by an expression: -1).
// Nothing without a template file name.
void merge_session_start(GCTX* ctx, TASK_IOFILE& file, const MERGE_FORM& params, const PROP_MERGE_TAGS* tags,
                         MERGE_TAGS* entry);
// One record of the form's tag values (the form's task at level, its
// runtime task rt): 1 written, 0 when the file has no merge run.
int32_t merge_form_output(GCTX* ctx, TASK_IOFILE& file, const DSP& form, int32_t level, RT_TASK* rt);
// A web-online response form: each of its browser commands, ended by
// ";", written to the file as a line (media 'N': without the line end);
// the file's open flag then tells whether the last write succeeded. A
// form without commands writes nothing. 1.
int32_t webonline_response_output(GCTX* ctx, TASK_IOFILE& file, const DSP& form, int32_t level);
// Ends the file's merge run at its close: the merged page written under
// the file's name (appended for access 'A'). 0, or the library's error
// (the output is then noted as lost).
int32_t merge_session_end(GCTX* ctx, TASK_IOFILE& file);

// Puts the input form's entries into ops: the I/O file of a task made
// ready (opened at first use) with its read-status word, one read of it,
// and the character form with its field-bound items.
void print_input_services(OPS_PRINT_SERVICES& ops);

// Installs the Form Output executor and the input form's entries
// (OPS_PRINT_SERVICES), the I/O files' open and close around the task
// instance's start and close and the layer's state of a context made and
// released with it (RUN_PRINT_SERVICES); the data layer's print
// attribute table of a context; raw printing's frame characters; the merge
// library's load and, at the clean-up, the layer's release (the main
// context's state and the merge library). Once per process.
void print_services_install();
