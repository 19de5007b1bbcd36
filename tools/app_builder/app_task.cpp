#include "app_builder/app_task.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "app_builder/app_dsrc.h"
#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "repository/reloc/expr_walk.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"
#include "rt/cycle/sql_stmt.h"
#include "rt/ops/op_command.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_call_remote.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/op_store.h"
#include "rt/view/view_def.h"
#include "print/iofile.h"

namespace {

// A call entry's result field: its level offset and field.
constexpr int32_t CL_RESULT_LEVEL_AT = 84;
constexpr int32_t CL_RESULT_FIELD_AT = 88;

struct DEF_OWNER {
  TASK_DEF* d = task_def_new();
  ~DEF_OWNER() { task_def_delete(d); }
};

// A reference in its stored form: the own object's id, or the public id and
// the id of the component publishing it.
void put_ref(uint8_t* e, int32_t at, int32_t id, int32_t comp) {
  ent_word_set(e, at, id);
  ent_word_set(e, at + 4, comp ? comp : COMP_OWN);
}

// The packed descriptor of a user-event reference: the event by its id in
// the task levels up (stored form: the own application's).
TASK_ARG event_arg(int32_t level, int32_t id) {
  TASK_ARG a;
  a.bytes = {17, 'U', 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0};
  bytes::put_le32(a.bytes.data() + 3, static_cast<uint32_t>(level));
  bytes::put_le32(a.bytes.data() + 8, static_cast<uint32_t>(id));
  bytes::put_le32(a.bytes.data() + 12, static_cast<uint32_t>(COMP_OWN));
  return a;
}

// The packed descriptor of an event of a kind that carries one word (a
// timer's seconds then its timer word, a database error's code, a key).
TASK_ARG word_arg(char kind, int32_t word, bool timer) {
  TASK_ARG a;
  a.bytes.assign(timer ? 10 : 6, 0);
  a.bytes[0] = 17;
  a.bytes[1] = static_cast<uint8_t>(kind);
  bytes::put_le32(a.bytes.data() + 2, static_cast<uint32_t>(word));
  return a;
}

// The packed descriptor of an internal event (an action): its 16-bit code.
TASK_ARG action_arg(int32_t code) {
  TASK_ARG a;
  a.bytes = {17, 'I', static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>((code >> 8) & 0xFF)};
  return a;
}

// The packed descriptor a raise sends: its user event, action, key or the
// expression giving a public event's name.
TASK_ARG raise_arg(const OPERATION_DESC& op) {
  switch (op.raise_kind) {
    case 'I': return action_arg(op.raise_code);
    case 'S': return word_arg('S', op.raise_code, false);
    case 'P': return word_arg('P', op.raise_code, false);
    default: return event_arg(op.event_level, op.event_id);
  }
}

void set_text(PROP_LIST* l, int32_t id, const std::string& text) {
  if (PROP_ENTRY* e = l->PropById(id)) e->SetStr(text.c_str(), l);
}

int32_t form_class(const std::string& area) {
  if (area == "page_header") return 1;
  if (area == "header") return 2;
  if (area == "detail") return 3;
  if (area == "footer") return 4;
  return 5;  // page_footer
}

// A text property given as a text or by the expression giving it.
void set_text_or_expr(PROP_LIST* l, int32_t id, const std::string& text, int32_t expr) {
  PROP_ENTRY* e = l->PropById(id);
  if (!e) return;
  if (expr)
    e->SetAux(expr, l);
  else if (!text.empty())
    e->SetStr(text.c_str(), l);
}

// A text of the description in a block of the property model.
char* dup(const std::string& t) { return str_ndup(static_cast<int32_t>(t.size()), t.c_str()); }

// A browser command as the form output reads it: its name, link,
// argument, and the argument, value and condition expressions.
void build_merge_command(const MERGE_CMD_DESC& c, int32_t number, PROP_MERGE_GROUP& g) {
  auto inline_copy = [](char* to, const std::string& t) {
    std::memcpy(to, t.data(), std::min<std::size_t>(t.size(), MERGE_NAME_ROOM - 1));
  };
  g.group = number;
  inline_copy(g.name, c.name);
  inline_copy(g.name2, c.argument);
  g.expr[0] = c.argument_expr;
  g.expr[1] = c.value_expr;
  g.expr[2] = c.condition_expr;
  if (!c.link_kind) return;
  g.links.count = 1;
  g.links.items = static_cast<PROP_LINK*>(mem_zalloc(sizeof(PROP_LINK)));
  PROP_LINK& link = g.links.items[0];
  link.kind = static_cast<uint8_t>(c.link_kind);
  link.text1 = dup(c.link_kind == 1 ? c.application : c.url);
  link.text2 = dup(c.program);
  link.text3 = dup(c.target);
  link.expr3 = c.target_expr;
  link.expr4 = c.url_expr;
  if (c.parameters.empty()) return;
  link.params.count = static_cast<int32_t>(c.parameters.size());
  link.params.items = static_cast<PROP_PARAM*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_PARAM) * c.parameters.size())));
  for (std::size_t k = 0; k < c.parameters.size(); ++k) {
    PROP_PARAM& p = link.params.items[k];
    p.item = static_cast<int32_t>(k + 1);
    p.name = dup(c.parameters[k]);
    p.name_len = static_cast<uint8_t>(std::min<std::size_t>(c.parameters[k].size(), 255));
  }
}

// A merge form's browser commands as the form output reads them: the
// objects (each with its events' count and first number), the events
// (letter, command count, first command, condition) and the commands; a
// web-online response form's commands alone.
void build_merge_commands(const MERGE_DESC& m, PROP_LIST* l) {
  if (m.objects.empty() && m.commands.empty()) return;
  std::size_t events = 0, commands = m.commands.size();
  for (const MERGE_OBJECT_DESC& o : m.objects) {
    events += o.events.size();
    for (const MERGE_EVENT_DESC& e : o.events) commands += e.commands.size();
  }
  auto* f = static_cast<PROP_MERGE_FIELDS*>(mem_zalloc(sizeof(PROP_MERGE_FIELDS)));
  f->field_count = static_cast<int32_t>(m.objects.size());
  if (!m.objects.empty())
    f->fields =
        static_cast<PROP_MERGE_FIELD*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_FIELD) * m.objects.size())));
  f->raw_count = static_cast<int32_t>(events);
  if (events)
    f->raws = static_cast<PROP_MERGE_RAW*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_RAW) * events)));
  f->group_count = static_cast<int32_t>(commands);
  if (commands)
    f->groups = static_cast<PROP_MERGE_GROUP*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_GROUP) * commands)));
  int32_t event_no = 0, command_no = 0;
  for (std::size_t i = 0; i < m.objects.size(); ++i) {
    const MERGE_OBJECT_DESC& o = m.objects[i];
    PROP_MERGE_FIELD& obj = f->fields[i];
    obj.item = static_cast<int32_t>(i + 1);
    obj.name = dup(o.name);
    obj.expr = o.name_expr;
    obj.n1 = static_cast<int32_t>(o.events.size());
    obj.n2 = event_no + 1;
    for (const MERGE_EVENT_DESC& e : o.events) {
      PROP_MERGE_RAW& ev = f->raws[event_no++];
      ev.w[0] = event_no;
      ev.w[1] = static_cast<unsigned char>(e.letter);
      ev.w[2] = static_cast<int32_t>(e.commands.size());
      ev.w[3] = e.commands.empty() ? 0 : command_no + 1;
      ev.w[4] = e.condition_expr;
      for (const MERGE_CMD_DESC& c : e.commands) {
        build_merge_command(c, command_no + 1, f->groups[command_no]);
        ++command_no;
      }
    }
  }
  for (const MERGE_CMD_DESC& c : m.commands) {
    build_merge_command(c, command_no + 1, f->groups[command_no]);
    ++command_no;
  }
  if (PROP_ENTRY* e = l->PropById(PROP_TYPE_MERGE_FIELDS)) e->SetObj(f, true, l);
}

// A web-online response form: its name and its commands.
void build_webonline_form(const FORM_DESC& f, int32_t number, DSP* form) {
  form->init(MODEL_WEBONLINE_RESPONSE);
  form->header()->form_number = number;
  form->header()->form_class = static_cast<uint16_t>(form_class(f.area));
  set_text(form->props(), PROP_TYPE_NAME, f.name);
  build_merge_commands(f.merge, form->props());
}

// A merge form: its template, tokens and XML escape, and the tag list the
// form output reads (a column's tag by its level and 1-based position).
template <class PICTURE>
void build_merge_form(const FORM_DESC& f, int32_t number, DSP* form, PICTURE&& picture_of) {
  const MERGE_DESC& m = f.merge;
  form->init(MODEL_FORM_MERGE);
  form->header()->form_number = number;
  form->header()->form_class = static_cast<uint16_t>(form_class(f.area));
  PROP_LIST* l = form->props();
  set_text(l, PROP_TYPE_NAME, f.name);
  set_text_or_expr(l, PROP_TYPE_TEMPLATE_FILE, m.template_file, m.template_expr);
  set_text_or_expr(l, PROP_TYPE_TOKEN_PREFIX, m.prefix, m.prefix_expr);
  set_text_or_expr(l, PROP_TYPE_TOKEN_SUFFIX, m.suffix, m.suffix_expr);
  if (PROP_ENTRY* e = l->PropById(PROP_TYPE_XML_OUTPUT)) {
    if (m.xml_expr)
      e->SetAux(m.xml_expr, l);
    else if (m.xml)
      e->SetInt(1, l);
  }
  build_merge_commands(m, l);
  if (m.tags.empty()) return;
  auto* tags = static_cast<PROP_MERGE_TAGS*>(mem_zalloc(sizeof(PROP_MERGE_TAGS)));
  tags->count = static_cast<int32_t>(m.tags.size());
  tags->items = static_cast<PROP_MERGE_TAG*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_TAG) * m.tags.size())));
  for (std::size_t i = 0; i < m.tags.size(); ++i) {
    const MERGE_TAG_DESC& g = m.tags[i];
    PROP_MERGE_TAG& t = tags->items[i];
    t.item = static_cast<int32_t>(i + 1);
    t.name = dup(g.name);
    t.expr_a = g.name_expr;
    if (!g.column.empty()) t.fld = PROP_FLD_REF{g.level, g.column_index + 1};
    t.expr_b = g.expr;
    t.expr_c = g.picture_expr;
    t.text2 = dup(g.has_picture || g.column.empty() ? g.picture : picture_of(g.level, g.column_index));
  }
  if (PROP_ENTRY* e = l->PropById(PROP_TYPE_MERGE_TAGS)) e->SetObj(tags, true, l);
}

// A text form for output, a GUI form (static texts and edits) for the
// screens of an online program.
// A form of the description; picture_of gives a column item's picture.
template <class PICTURE>
void build_form(const FORM_DESC& f, int32_t number, bool gui, DSP* form, PICTURE&& picture_of) {
  form->init(gui ? MODEL_FORM_GUI0 : MODEL_FORM_TEXT);
  // The form is as high and as wide as its items reach.
  int32_t rows = 1, cols = 1;
  for (const FORM_ITEM_DESC& it : f.items) {
    rows = std::max(rows, it.y + 1);
    cols = std::max(cols, it.x + (it.width ? it.width : static_cast<int32_t>(it.text.size())));
  }
  form->set_rect(PROP_RECT{0, 0, rows, cols});
  form->header()->form_number = number;
  form->header()->form_class = static_cast<uint16_t>(form_class(f.area));
  set_text(form->props(), PROP_TYPE_NAME, f.name);
  int32_t id = 0;
  for (const FORM_ITEM_DESC& it : f.items) {
    DIT* d = form->items()->append();
    const int32_t type = gui ? (it.text.empty() ? MODEL_CTRL_GUI0_EDIT : MODEL_CTRL_GUI0_STATIC)
                             : (it.text.empty() ? MODEL_CTRL_TEXT_EDIT : MODEL_CTRL_TEXT_STATIC);
    d->props()->SetModelType(type, false, PROP_MODE_DEFAULT);
    const PROP_RECT r{it.y, it.x, 1, it.width ? it.width : static_cast<int32_t>(it.text.size())};
    d->props()->SetRect(&r);
    // A placement expression rides on its coordinate's property.
    for (const auto& [prop, expr] : {std::pair{PROP_TYPE_TOP, it.place_top}, std::pair{PROP_TYPE_LEFT, it.place_left},
                                     std::pair{PROP_TYPE_WIDTH, it.place_width},
                                     std::pair{PROP_TYPE_HEIGHT, it.place_height}})
      if (expr)
        if (PROP_ENTRY* e = d->props()->PropById(prop)) e->SetAux(expr, d->props());
    if (it.colour)
      if (PROP_ENTRY* e = d->props()->PropById(PROP_TYPE_COLOR)) e->SetInt(it.colour, d->props());
    d->rec()->id = ++id;
    if (!it.text.empty()) {
      set_text(d->props(), PROP_TYPE_TEXT, it.text);
    } else if (PROP_ENTRY* e = d->props()->PropById(PROP_TYPE_DATA)) {
      auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
      if (it.expr) {
        e->SetObj(ref, true, d->props());
        e->SetAux(it.expr, d->props());
      } else {
        ref->level = it.level;
        ref->field = it.column_index + 1;
        e->SetObj(ref, true, d->props());
        const std::string picture = picture_of(it);
        if (!picture.empty()) set_text(d->props(), PROP_TYPE_FORMAT, picture);
      }
    }
    d->fill_record();
  }
  form->header()->last_id = id;
}

// Columns have ids unique in their program, numbered from 1 over the tasks
// in their order (a task, then its sub-tasks). A reference to a column of
// the own task keeps its position; one to a task above names the column by
// its id, which the loader turns into its position again.
class TASK_BUILD {
 public:
  TASK_BUILD(const APP_DESC& d, const PROGRAM_DESC& p, std::vector<SECTION_TASK>& out) : d_(d), p_(p), out_(out) {
    number(p.root);
  }

  // Builds t (its sub-tasks first) into out; rec gets the image size.
  std::string build(const TASK_DESC& t, TASK_REC& rec);

 private:
  void number(const TASK_DESC& t) {
    base_[&t] = next_;
    next_ += static_cast<int32_t>(t.columns.size());
    for (const TASK_DESC& s : t.tasks) number(s);
  }
  // The stored form of column pos (1-based) of the task level levels up.
  int32_t stored(int32_t level, int32_t pos) const {
    if (level == 0 || pos == 0 || level >= static_cast<int32_t>(chain_.size())) return pos;
    return base_.at(chain_[chain_.size() - 1 - static_cast<std::size_t>(level)]) + pos;
  }
  // The picture of column index (0-based) of the task level levels up.
  std::string column_picture(int32_t level, int32_t index) const {
    if (level < 0 || static_cast<std::size_t>(level) >= chain_.size()) return {};
    const TASK_DESC* t = chain_[chain_.size() - 1 - static_cast<std::size_t>(level)];
    if (index < 0 || static_cast<std::size_t>(index) >= t->columns.size()) return {};
    return t->columns[static_cast<std::size_t>(index)].def.picture;
  }
  // The arguments of a call, a raise or a COM call: 36-byte records of the
  // text table (level offset, field; or the expression); the first one's
  // number.
  int32_t arg_entries(TASK_DEF* def, const std::vector<COM_OPERAND_DESC>& args) const {
    const int32_t first = def->count(TT_TEXTS) + 1;
    for (const COM_OPERAND_DESC& a : args) {
      uint8_t* x = def->append(TT_TEXTS);
      if (a.column_index >= 0) {
        ent_word_set(x, 4, a.level);
        ent_word_set(x, 8, stored(a.level, a.column_index + 1));
      } else {
        ent_word_set(x, 12, a.expr);
      }
    }
    return first;
  }
  // The raise entry (kind letter 'U' as every raise entry has it), its
  // destination, wait word and arguments; its descriptor beside it.
  int32_t raise_entry(TASK_DEF* def, const OPERATION_DESC& op) const {
    const int32_t first = op.args.empty() ? 0 : arg_entries(def, op.args);
    uint8_t* r = def->append(TT_OP_RAISES);
    r[AE_KIND_AT] = 'U';
    ent_word_set(r, RE_DEST_AT, op.destination);
    ent_word_set(r, RE_WAIT_AT, op.wait_expr ? -op.wait_expr : op.wait ? 'Y' : 'N');
    ent_word_set(r, RE_ARGC_AT, static_cast<int32_t>(op.args.size()));
    ent_word_set(r, RE_ARG_FIRST_AT, first);
    def->entry_args.push_back(raise_arg(op));
    return def->count(TT_OP_RAISES);
  }
  // An input entry of the I/O table: the I/O file (levels up, number), the
  // form (the own task's, by number), the layout letter and separator.
  static int32_t input_entry(TASK_DEF* def, const TASK_DESC& t, const OPERATION_DESC& op) {
    uint8_t* r = def->append(TT_OP_IO);
    ent_word_set(r, 0, t.io_level);
    ent_word_set(r, 4, op.file);
    ent_word_set(r, 8, 0);
    ent_word_set(r, 12, op.form_index + 1);
    r[20] = static_cast<uint8_t>(op.layout);
    r[21] = static_cast<uint8_t>(op.separator);
    return def->count(TT_OP_IO);
  }
  static int32_t field_cb(uint16_t* level, uint16_t* id, void* word) {
    auto* me = static_cast<TASK_BUILD*>(word);
    *id = static_cast<uint16_t>(me->stored(*level, *id));
    return *id;
  }

  const APP_DESC& d_;
  const PROGRAM_DESC& p_;
  std::vector<SECTION_TASK>& out_;
  std::map<const TASK_DESC*, int32_t> base_;
  int32_t next_ = 0;
  std::vector<const TASK_DESC*> chain_;
};

std::string TASK_BUILD::build(const TASK_DESC& t, TASK_REC& rec) {
  chain_.push_back(&t);
  struct POP {
    std::vector<const TASK_DESC*>& c;
    ~POP() { c.pop_back(); }
  } pop{chain_};
  DEF_OWNER own;
  TASK_DEF* def = own.d;
  def->rec = new TASK_REC();
  std::memcpy(def->rec->image, rec.image, TASK_REC_SIZE);
  def->hdr = new TASK_HDR();
  def->forms = new DSP_SET();
  TASK_HDR& h = *def->hdr;

  // Sub-tasks first: their records carry their images' sizes.
  for (const TASK_DESC& s : t.tasks) {
    TASK_REC r;
    r.set_id(p_.id);
    bytes::put_le32(r.image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(s.id));
    r.set_name(s.name.c_str());
    for (int k = 0; k < 4; ++k) bytes::put_le32(r.image + TASK_REC::KEYS_AT + 8 * k + 4, 0xFFFFFFFFu);
    r.image[TASK_REC::KIND_AT] = static_cast<uint8_t>(p_.kind);
    const std::string e = build(s, r);
    if (!e.empty()) return e;
    def->subtasks.push_back(r);
  }

  h.set_word(TASK_HDR::MODE_AT, t.mode);
  h.set_word(TASK_HDR::END_AT, t.end_cond);
  h.bytes[TASK_HDR::END_WHEN_AT] = static_cast<uint8_t>(t.end_when);
  h.set_word(TASK_HDR::RESULT_AT, t.result);
  h.set_word(TASK_HDR::FORM_EXPR_AT, t.form_expr);
  h.set_word(TASK_HDR::CREATE_AT, t.allow_create);
  h.set_word(TASK_HDR::OPEN_AT, t.open);
  h.set_word(TASK_HDR::MODE_EXPR_AT, t.mode_expr);
  static constexpr int32_t kPermAt[TASK_PERM_COUNT] = {
      TASK_HDR::PERM_MODIFY_AT, TASK_HDR::PERM_DELETE_AT, TASK_HDR::PERM_QUERY_AT, TASK_HDR::PERM_LOCATE_AT,
      TASK_HDR::PERM_RANGE_AT,  TASK_HDR::PERM_SORT_AT,   TASK_HDR::PERM_KEY_AT,   TASK_HDR::PERM_IO_AT,
      TASK_HDR::PERM_EXPORT_AT, TASK_HDR::PERM_ASK_MODE_AT, TASK_HDR::OPEN_WINDOW_AT};
  for (int k = 0; k < TASK_PERM_COUNT; ++k) h.set_word(kPermAt[k], t.perms[k]);
  h.bytes[TASK_HDR::TRANS_MODE_AT] = static_cast<uint8_t>(t.trans_mode);
  h.bytes[TASK_HDR::TRANS_BEGIN_AT] = static_cast<uint8_t>(t.trans_begin);
  h.bytes[TASK_HDR::LOCK_AT] = static_cast<uint8_t>(t.lock);
  h.bytes[TASK_HDR_CACHE_LETTER_AT] = static_cast<uint8_t>(t.cache);
  h.set_word(TASK_HDR::BLOCK_SIZE_AT, t.block_size);
  h.set_word(TASK_HDR::REPEAT_AT, t.repeat);
  h.set_word(TASK_HDR::DELETE_COND_AT, t.delete_cond);
  h.set_word(TASK_HDR::SQL_COND_AT, t.sql_cond);
  h.set_word(TASK_HDR::BATCH_EVENTS_AT, t.batch_events);
  h.set_word(TASK_HDR::PER_CHECK_AT, t.per_check);
  h.set_word(TASK_HDR::OPTION_AT, t.option);
  h.set_word(TASK_HDR::INTERACTIVE_AT, t.interactive);
  if (t.resident) {
    def->rec->set_flags(def->rec->flags() | TASK_FLAG_RESIDENT);
    rec.set_flags(rec.flags() | TASK_FLAG_RESIDENT);
  }
  // The components the task needs: their ids, opened before the task runs.
  for (const int32_t c : t.components) ent_word_set(def->append(TT_COMPS), 0, c);
  if (t.main_file) {
    h.set_main_ref({t.main_file, t.main_file_comp ? t.main_file_comp : COMP_OWN});
    h.set_word(TASK_HDR::MAIN_KEY_AT, t.main_key);
  }

  // Expressions: the code pool and its table; fields of tasks above by id.
  for (std::size_t i = 0; i < t.exprs.size(); ++i) {
    std::vector<uint8_t> code = t.exprs[i].code;
    RELOC_STACK rs;
    if (!code.empty() &&
        !expr_relocate_code(rs, code.data(), static_cast<int32_t>(code.size()), field_cb, nullptr, this))
      return t.exprs[i].path + ": the compiled code is damaged";
    uint8_t* e = def->append(TT_EXPRS);
    ent_word_set(e, 0, static_cast<int32_t>(i + 1));
    ent_word_set(e, 4, static_cast<int32_t>(code.size()));
    ent_word_set(e, 8, def->count(TT_CODE_POOL) + 1);
    std::vector<uint8_t>& pool = def->tab[TT_CODE_POOL];
    pool.insert(pool.end(), code.begin(), code.end());
  }
  // A direct-SQL task: its statement record, the texts in the code pool
  // and the arguments and result columns as argument entries.
  if (t.sql.present) {
    def->rec->set_flags(def->rec->flags() | TASK_FLAG_SQL);
    rec.set_flags(rec.flags() | TASK_FLAG_SQL);
    std::vector<uint8_t>& pool = def->tab[TT_CODE_POOL];
    auto text = [&](int32_t at, const std::string& v) {
      ent_word_set(def->sql, at, static_cast<int32_t>(v.size()));
      ent_word_set(def->sql, at + 4, v.empty() ? 0 : static_cast<int32_t>(pool.size()) + 1);
      pool.insert(pool.end(), v.begin(), v.end());
    };
    text(SQ_DB_LEN_AT, t.sql.database);
    text(SQ_TEXT_LEN_AT, t.sql.statement);
    text(SQ_OUT_LEN_AT, t.sql.output);
    auto entries = [&](const std::vector<SQL_ITEM_DESC>& items, int32_t count_at) {
      ent_word_set(def->sql, count_at, static_cast<int32_t>(items.size()));
      ent_word_set(def->sql, count_at + 4, items.empty() ? 0 : def->count(TT_TEXTS) + 1);
      for (const SQL_ITEM_DESC& i : items) {
        uint8_t* e = def->append(TT_TEXTS);
        if (i.expr) {
          ent_word_set(e, 12, i.expr);
        } else {
          ent_word_set(e, 4, i.level);
          ent_word_set(e, 8, stored(i.level, i.column_index + 1));
        }
      }
    };
    entries(t.sql.arguments, SQ_ARG_COUNT_AT);
    entries(t.sql.columns, SQ_COL_COUNT_AT);
    // The result column: one more argument entry, result mode 1.
    if (!t.sql.result.column.empty()) {
      ent_word_set(def->sql, SQ_RESULT_MODE_AT, 1);
      ent_word_set(def->sql, SQ_RESULT_FIELD_AT, def->count(TT_TEXTS) + 1);
      uint8_t* e = def->append(TT_TEXTS);
      ent_word_set(e, 4, t.sql.result.level);
      ent_word_set(e, 8, stored(t.sql.result.level, t.sql.result.column_index + 1));
    }
  }
  h.set_word(TASK_HDR::POOL_SIZE_AT, def->count(TT_CODE_POOL));

  // Links, their data-file references and their locate expressions.
  for (std::size_t i = 0; i < t.links.size(); ++i) {
    const LINK_DESC& l = t.links[i];
    uint8_t* e = def->append(TT_LINKS);
    ent_word_set(e, 0, static_cast<int32_t>(i + 1));
    put_ref(e, LK_REF_AT, l.file, l.file_comp);
    ent_word_set(e, LK_KEY_AT, l.key);
    e[LK_KIND_AT] = static_cast<uint8_t>(l.kind);
    ent_word_set(e, LK_COND_AT, l.cond);
    e[LK_COND_WHEN_AT] = static_cast<uint8_t>(l.cond_when);
    // The success field: (level 0, the position of the task's own column).
    if (l.success_index >= 0) ent_word_set(e, LK_FIELD_AT, l.success_index + 1);
    put_ref(def->append(TT_FILE_REFS), 4, l.file, l.file_comp);
    for (std::size_t k = 0; k < l.locate.size(); ++k) {
      uint8_t* x = def->append(TT_TWELVES_B);
      ent_word_set(x, 0, static_cast<int32_t>(i + 1));
      ent_word_set(x, 4, static_cast<int32_t>(k + 1));
      ent_word_set(x, 8, l.locate[k]);
    }
  }
  // Data-file reference n is link n's file; the main file's comes last.
  if (t.main_file) {
    uint8_t* e = def->append(TT_FILE_REFS);
    put_ref(e, FR_REF_AT, t.main_file, t.main_file_comp);
    ent_word_set(e, FR_NAME_EXPR_AT, t.file_name);
  }
  for (int32_t i = 0; i < def->count(TT_FILE_REFS); ++i) ent_word_set(def->entry(TT_FILE_REFS, i), 0, i + 1);

  // Columns: task fields; virtual ones are the task's own fields.
  int32_t owns = 0;
  for (const COLUMN_DESC& c : t.columns) owns += c.field.empty() ? 1 : 0;
  def->own = new DSRC_DEF();
  std::memset(def->own, 0, sizeof *def->own);
  if (owns) {
    def->own->fields = dsrc_def_alloc_fields(owns);
    def->own->field_count = owns;
    def->own->last_field_number = owns;
  }
  int32_t own_n = 0;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const COLUMN_DESC& c = t.columns[i];
    uint8_t* f = def->append(TT_FIELDS);
    ent_word_set(f, TF_ID_AT, base_.at(&t) + static_cast<int32_t>(i + 1));
    ent_word_set(f, TF_INIT_EXPR_AT, c.init);
    if (c.field.empty()) {
      FLD_DEF* fld = &def->own->fields[own_n];
      fld_def_free(fld);
      app_field_make(fld, c.def);
      fld->lead = ++own_n;
      f[TF_KIND_AT] = 'V';
      ent_word_set(f, TF_FILE_FIELD_AT, own_n);
    } else {
      f[TF_KIND_AT] = 'R';
      ent_word_set(f, TF_FILE_FIELD_AT, c.field_index + 1);
      ent_word_set(f, TF_LINK_AT, c.link);
    }
  }
  h.set_word(TASK_HDR::OWN_FIELDS_AT, owns);

  // Ranges: the range entries and the column's own range and locate words.
  for (const RANGE_DESC& r : t.ranges) {
    if (r.from || r.to) {
      uint8_t* e = def->append(TT_RANGES);
      ent_word_set(e, 0, r.column_index + 1);
      ent_word_set(e, 4, r.from);
      ent_word_set(e, 8, r.to);
    }
    uint8_t* f = def->entry(TT_FIELDS, r.column_index);
    ent_word_set(f, TF_RANGE_FROM_AT, r.from);
    ent_word_set(f, TF_RANGE_TO_AT, r.to);
    ent_word_set(f, TF_LOCATE_FROM_AT, r.locate_from);
    ent_word_set(f, TF_LOCATE_TO_AT, r.locate_to);
  }

  // The sort: one segment entry each (id, 1-based field, size, flags: 1
  // descending, 2 the whole field).
  for (std::size_t i = 0; i < t.sort.size(); ++i) {
    const SORT_DESC& s = t.sort[i];
    uint8_t* e = def->append(TT_SEGMENTS);
    ent_word_set(e, 0, static_cast<int32_t>(i + 1));
    ent_word_set(e, 4, s.column_index + 1);
    e[8] = static_cast<uint8_t>(s.size);
    e[9] = static_cast<uint8_t>((s.descending ? 1 : 0) | (s.size ? 0 : 2));
  }

  // Forms, and the output file with its page header and footer.
  for (std::size_t i = 0; i < t.forms.size(); ++i) {
    if (t.forms[i].merge.webonline)
      build_webonline_form(t.forms[i], static_cast<int32_t>(i + 1), def->forms->add_form());
    else if (t.forms[i].merge.present)
      build_merge_form(t.forms[i], static_cast<int32_t>(i + 1), def->forms->add_form(),
                       [this](int32_t level, int32_t index) { return column_picture(level, index); });
    else
      build_form(t.forms[i], static_cast<int32_t>(i + 1), p_.kind == 'O', def->forms->add_form(),
                 [this](const FORM_ITEM_DESC& it) { return column_picture(it.level, it.column_index); });
  }
  h.set_word(TASK_HDR::LAST_FORM_ID_AT, static_cast<int32_t>(t.forms.size()));
  for (const IOFILE_DESC& f : t.io_files) {
    uint8_t* e = def->append(TT_FIELD_PAIRS);
    ent_word_set(e, IOF_ID_AT, def->count(TT_FIELD_PAIRS));
    ent_word_set(e, IOF_PAGE_LEN_AT, f.page_length);
    ent_word_set(e, IOF_SHARE_EXPR_AT, f.share);
    ent_word_set(e, IOF_NAME_EXPR_AT, f.name_expr);
    e[IOF_PRINTER_AT] = static_cast<uint8_t>(f.printer);
    e[IOF_PAPER_AT] = static_cast<uint8_t>(f.paper);
    if (f.kind == 'V') {
      // A variable file: the column's level and its stored field, in the
      // header's and footer's form-number words.
      ent_word_set(e, IOF_HEAD_FORM_AT, f.var_level);
      ent_word_set(e, IOF_FOOT_FORM_AT, stored(f.var_level, f.var_index + 1));
    } else {
      ent_word_set(e, IOF_HEAD_FORM_AT, f.header_index + 1);
      ent_word_set(e, IOF_FOOT_FORM_AT, f.footer_index + 1);
    }
    std::memcpy(e + IOF_NAME_AT, f.name.data(), std::min<std::size_t>(f.name.size(), IOF_NAME_LEN));
    e[IOF_ACCESS_AT] = static_cast<uint8_t>(f.access);
    e[IOF_KIND_AT] = static_cast<uint8_t>(f.kind);
    if (f.page_length) e[IOF_MEDIA_AT] = 'P';
    std::memcpy(e + IOF_SHARE_NAME_AT, f.share_name.data(), f.share_name.size());
    std::memcpy(e + IOF_TITLE_AT, f.title.data(), f.title.size());
  }

  // User events: raised by raise operations, and by their trigger's event
  // (none: the default descriptor, key 0).
  for (const EVENT_DESC& ev : t.events) {
    USER_EVENT e;
    e.words[0] = ev.id;
    e.arg = ev.trigger == 'I'  ? action_arg(ev.trigger_word)
            : ev.trigger != 0 ? word_arg(ev.trigger, ev.trigger_word, ev.trigger == 'T')
                              : task_arg_default();
    std::memcpy(e.text, ev.name.data(), std::min(ev.name.size(), sizeof e.text - 1));
    e.letter = ev.force_exit;
    e.word = ev.is_public ? 1 : 0;
    def->events.push_back(std::move(e));
  }

  // Handlers and their operations (detail tables: repository/task/task_def.h).
  int32_t handler_id = 0;
  for (const HANDLER_DESC& hd : t.handlers) {
    const int32_t first = def->count(TT_OPS) + 1;
    // The open If chains: the block entries of each chain's segments.
    std::vector<std::vector<int32_t>> chains;
    for (const OPERATION_DESC& op : hd.operations) {
      const int32_t index = def->count(TT_OPS) + 1;
      uint8_t* o = def->append(TT_OPS);
      ent_word_set(o, 8, op.cond ? -op.cond : 'Y');
      o[17] = 'C';
      o[18] = 'B';
      o[19] = 'D';
      int32_t kind = 0, record = 0;
      if (op.op == "field" || op.op == "link") {
        // A stop of the record main at a column of the task (its
        // position), or the check of a link's record.
        kind = op.op == "field" ? OP_FIELD : OP_LINK;
        record = op.op == "field" ? op.column_index + 1 : op.link;
      } else if (op.op == "update") {
        kind = OP_UPDATE;
        uint8_t* r = def->append(TT_OP_UPDATES);
        ent_word_set(r, 0, op.level);
        ent_word_set(r, 4, stored(op.level, op.column_index + 1));
        ent_word_set(r, 8, op.expr);
        r[12] = op.incremental ? 'I' : 'N';
        record = def->count(TT_OP_UPDATES);
      } else if (op.op == "evaluate") {
        kind = OP_EVALUATE;
        uint8_t* r = def->append(TT_OP_EVALUATES);
        ent_word_set(r, 0, op.expr);
        if (op.column_index >= 0) {
          ent_word_set(r, 4, op.level);
          ent_word_set(r, 8, stored(op.level, op.column_index + 1));
        }
        record = def->count(TT_OP_EVALUATES);
      } else if (op.op == "call") {
        kind = OP_CALL;
        uint8_t* r = def->append(TT_OP_CALLS);
        if (op.task) {
          r[CL_KIND_AT] = 'T';
          for (std::size_t k = 0; k < t.tasks.size(); ++k)
            if (t.tasks[k].id == op.task) ent_word_set(r, 0, static_cast<int32_t>(k + 1));
        } else if (op.procedure) {
          // A database procedure: kind 'U', the name's expression at 0, the
          // procedure kind letter at 101.
          r[CL_KIND_AT] = 'U';
          ent_word_set(r, 0, op.procedure);
          r[CL_PROC_KIND_AT] = static_cast<uint8_t>(op.procedure_kind);
        } else if (op.program_expr) {
          // A program by its number, which the expression gives as the call runs.
          r[CL_KIND_AT] = 'E';
          ent_word_set(r, 0, op.program_expr);
        } else if (op.dyn_name) {
          // A program named at run time: kind 'B' with its three expressions.
          r[CL_KIND_AT] = 'B';
          ent_word_set(r, CL_COMP_FILE_AT, op.dyn_file);
          ent_word_set(r, CL_COMP_PATH_AT, op.dyn_path);
          ent_word_set(r, CL_PUBLIC_AT, op.dyn_name);
        } else {
          r[CL_KIND_AT] = 'P';
          // A component's program by its public id and the component's id.
          ent_word_set(r, 0, op.program);
          ent_word_set(r, 4, op.component ? op.component : COMP_OWN);
        }
        ent_word_set(r, CL_SAVE_COND_AT, op.save);
        if (op.column_index >= 0) {
          ent_word_set(r, CL_RESULT_LEVEL_AT, op.level);
          ent_word_set(r, CL_RESULT_FIELD_AT, stored(op.level, op.column_index + 1));
        }
        // The arguments: 36-byte records of the text table, each a column
        // (level offset, field) or an expression. A value-only argument
        // carries its column's name as the entry's text: the low byte of
        // the text's length (byte 20) is the byte the call reads as
        // value-only; a by-reference argument has no text.
        if (!op.args.empty()) {
          const int32_t first_arg = arg_entries(def, op.args);
          ent_word_set(r, CL_ARG_COUNT_AT, static_cast<int32_t>(op.args.size()));
          ent_word_set(r, CL_ARG_FIRST_AT, first_arg);
          def->texts.resize(static_cast<std::size_t>(def->count(TT_TEXTS)));
          for (std::size_t k = 0; k < op.args.size(); ++k) {
            if (!op.args[k].value_only) continue;
            const std::string name = op.args[k].column.substr(0, 255);
            const int32_t at = first_arg - 1 + static_cast<int32_t>(k);
            ent_word_set(def->entry(TT_TEXTS, at), TX_LEN_AT, static_cast<int32_t>(name.size()));
            def->texts[static_cast<std::size_t>(at)].first = name;
          }
        }
        record = def->count(TT_OP_CALLS);
      } else if (op.op == "com") {
        // A call entry of kind 'C'; its texts in the byte pool, its
        // operands in the argument table.
        kind = OP_CALL;
        std::vector<uint8_t>& pool = def->tab[TT_BYTE_POOL];
        auto text = [&](const std::string& v, int32_t* pos, int32_t* len) {
          *len = static_cast<int32_t>(v.size());
          *pos = v.empty() ? 0 : static_cast<int32_t>(pool.size()) + 1;
          pool.insert(pool.end(), v.begin(), v.end());
        };
        const int32_t first_arg = arg_entries(def, op.operands);
        def->texts.resize(static_cast<std::size_t>(def->count(TT_TEXTS)));
        for (std::size_t k = 0; k < op.operands.size(); ++k) {
          const COM_OPERAND_DESC& a = op.operands[k];
          const int32_t at = first_arg - 1 + static_cast<int32_t>(k);
          uint8_t* x = def->entry(TT_TEXTS, at);
          x[CA_COM_VT_AT] = static_cast<uint8_t>(a.vartype & 0xFF);
          x[CA_COM_VT_AT + 1] = static_cast<uint8_t>(a.vartype >> 8);
          x[CA_COM_FLAGS_AT] = static_cast<uint8_t>(a.flags);
          const std::string name = a.column.empty() ? "expression #" + std::to_string(a.expr) : a.column;
          ent_word_set(x, TX_LEN_AT, static_cast<int32_t>(name.size()));
          def->texts[static_cast<std::size_t>(at)].first = name;
        }
        uint8_t* r = def->append(TT_OP_CALLS);
        r[CL_KIND_AT] = 'C';
        r[CL_COM_LETTER_AT] = static_cast<uint8_t>(op.com_kind);
        ent_word_set(r, CL_ARG_COUNT_AT, static_cast<int32_t>(op.operands.size()));
        ent_word_set(r, CL_ARG_FIRST_AT, op.operands.empty() ? 0 : first_arg);
        ent_word_set(r, CL_COM_OBJ_LEVEL_AT, op.object_level);
        ent_word_set(r, CL_COM_OBJ_FIELD_AT, stored(op.object_level, op.object_index + 1));
        int32_t pos = 0, len = 0;
        text(op.member, &pos, &len);
        ent_word_set(r, CL_COM_MEMBER_POS_AT, pos);
        ent_word_set(r, CL_COM_MEMBER_LEN_AT, len);
        if (op.hresult_index >= 0) {
          ent_word_set(r, CL_COM_HR_LEVEL_AT, op.hresult_level);
          ent_word_set(r, CL_COM_HR_FIELD_AT, stored(op.hresult_level, op.hresult_index + 1));
        }
        record = def->count(TT_OP_CALLS);
      } else if (op.op == "remote") {
        // A call entry of kind 'R' or 'W': its texts in the byte pool, its
        // arguments in the argument table with their names as the entries'
        // texts, its fields as (level offset, field).
        kind = OP_CALL;
        std::vector<uint8_t>& pool = def->tab[TT_BYTE_POOL];
        auto text = [&](uint8_t* r, const std::string& v, int32_t len_at, int32_t pos_at) {
          ent_word_set(r, len_at, static_cast<int32_t>(v.size()));
          ent_word_set(r, pos_at, v.empty() ? 0 : static_cast<int32_t>(pool.size()) + 1);
          pool.insert(pool.end(), v.begin(), v.end());
        };
        const int32_t first_arg = op.args.empty() ? 0 : arg_entries(def, op.args);
        def->texts.resize(static_cast<std::size_t>(def->count(TT_TEXTS)));
        for (std::size_t k = 0; k < op.args.size(); ++k) {
          const int32_t at = first_arg - 1 + static_cast<int32_t>(k);
          ent_word_set(def->entry(TT_TEXTS, at), TX_LEN_AT, static_cast<int32_t>(op.args[k].name.size()));
          def->texts[static_cast<std::size_t>(at)].first = op.args[k].name;
        }
        uint8_t* r = def->append(TT_OP_CALLS);
        r[CL_KIND_AT] = static_cast<uint8_t>(op.remote_kind);
        ent_word_set(r, CL_ARG_COUNT_AT, static_cast<int32_t>(op.args.size()));
        ent_word_set(r, CL_ARG_FIRST_AT, first_arg);
        text(r, op.service, CL_RM_SERVICE_LEN_AT, CL_RM_SERVICE_POS_AT);
        text(r, op.remote_program, CL_RM_PROGRAM_LEN_AT, CL_RM_PROGRAM_POS_AT);
        text(r, op.routing, CL_RM_ROUTING_LEN_AT, CL_RM_ROUTING_POS_AT);
        ent_word_set(r, CL_RM_NAME_EXPR_AT, op.program_expr);
        ent_word_set(r, CL_RM_PRIORITY_AT, op.priority);
        ent_word_set(r, CL_RM_WAIT_AT, op.wait_expr ? -op.wait_expr : op.wait ? 'Y' : 'N');
        auto field = [&](int32_t level_at, int32_t field_at, int32_t level, int32_t index) {
          if (index < 0) return;
          ent_word_set(r, level_at, level);
          ent_word_set(r, field_at, stored(level, index + 1));
        };
        field(CL_RM_RESULT_LEVEL_AT, CL_RM_RESULT_FIELD_AT, op.level, op.column_index);
        field(CL_RM_STATUS_LEVEL_AT, CL_RM_STATUS_FIELD_AT, op.status.level, op.status.index);
        field(CL_RM_CODE_LEVEL_AT, CL_RM_CODE_FIELD_AT, op.code.level, op.code.index);
        field(CL_RM_ERROR_LEVEL_AT, CL_RM_ERROR_FIELD_AT, op.error.level, op.error.index);
        record = def->count(TT_OP_CALLS);
      } else if (op.op == "output") {
        kind = OP_WRITE;
        uint8_t* r = def->append(TT_OP_IO);
        ent_word_set(r, 0, t.io_level);
        ent_word_set(r, 4, op.file);
        ent_word_set(r, 12, op.form_index + 1);
        record = def->count(TT_OP_IO);
      } else if (op.op == "input") {
        kind = OP_READ;
        record = input_entry(def, t, op);
      } else if (op.op == "raise") {
        kind = OP_RAISE;
        record = raise_entry(def, op);
      } else if (op.op == "message" || op.op == "command") {
        // The literal text in the byte pool (1-based position, length), or
        // the text's expression.
        std::vector<uint8_t>& pool = def->tab[TT_BYTE_POOL];
        const int32_t pos = op.text.empty() ? 0 : static_cast<int32_t>(pool.size()) + 1;
        pool.insert(pool.end(), op.text.begin(), op.text.end());
        const int32_t len = static_cast<int32_t>(op.text.size());
        if (op.op == "message") {
          kind = OP_MESSAGE;
          uint8_t* r = def->append(TT_OP_MESSAGES);
          ent_word_set(r, MSG_EXPR_AT, op.expr);
          ent_word_set(r, MSG_LEN_AT, len);
          ent_word_set(r, MSG_POS_AT, pos);
          r[MSG_KIND_AT] = op.warning ? 'W' : 'E';
          r[MSG_DISPLAY_AT] = op.box ? 'B' : 'S';
          record = def->count(TT_OP_MESSAGES);
        } else {
          kind = OP_COMMAND;
          uint8_t* r = def->append(TT_OP_COMMANDS);
          ent_word_set(r, CMD_EXPR_AT, op.expr);
          ent_word_set(r, CMD_LEN_AT, len);
          ent_word_set(r, CMD_POS_AT, pos);
          if (op.column_index >= 0) {
            ent_word_set(r, CMD_LEVEL_AT, op.level);
            ent_word_set(r, CMD_FIELD_AT, stored(op.level, op.column_index + 1));
          }
          r[CMD_WAIT_AT] = op.wait ? 'Y' : 'N';
          record = def->count(TT_OP_COMMANDS);
        }
      } else if (op.op == "block" || op.op == "loop" || op.op == "else") {
        // A segment runs to the next Else or the block end; both ends are
        // filled when they are reached. A loop is a one-segment chain whose
        // segment runs again while its condition holds.
        kind = OP_BLOCK;
        if (op.op != "else") {
          ent_word_set(o, 8, -op.expr);
          chains.emplace_back();
        } else {
          ent_word_set(def->entry(TT_OP_BLOCKS, chains.back().back() - 1), 4, index);
        }
        uint8_t* b = def->append(TT_OP_BLOCKS);
        b[8] = op.op == "block" ? 'I' : op.op == "loop" ? 'L' : 'E';
        record = def->count(TT_OP_BLOCKS);
        chains.back().push_back(record);
      } else {
        kind = OP_BLOCK_END;
        const std::vector<int32_t>& c = chains.back();
        ent_word_set(def->entry(TT_OP_BLOCKS, c.back() - 1), 4, index);
        for (int32_t b : c) ent_word_set(def->entry(TT_OP_BLOCKS, b - 1), 12, index);
        // The block end names its chain's If operation.
        for (int32_t k = first; k < index; ++k) {
          const uint8_t* p = def->entry(TT_OPS, k - 1);
          if (p[16] == OP_BLOCK && ent_word(p, 4) == c.front()) record = k;
        }
        chains.pop_back();
      }
      o = def->entry(TT_OPS, index - 1);
      o[16] = static_cast<uint8_t>(kind);
      ent_word_set(o, 4, record);
    }
    uint8_t* e = def->append(TT_HANDLERS);
    const std::string& w = hd.when;
    // Event handlers (user events, timers, database errors, keys) are user
    // handler sections; their descriptor names the event.
    const bool on_event = w == "event" || w == "timer" || w == "db_error" || w == "key" || w == "action";
    // Group handlers run where their column's value changes from one record
    // to the next; their entry names the column's field.
    const bool group = w == "group_prefix" || w == "group_suffix";
    // Control handlers are level 'C', their kind the letter of the
    // control's moment; the record main is level 'R', kind 'M'.
    const bool control = w.rfind("control_", 0) == 0;
    const char kind = w == "column"                              ? 'V'
                      : on_event                                 ? 'H'
                      : group                                    ? 'G'
                      : control                                  ? 'C'
                      : (w == "task_prefix" || w == "task_suffix") ? 'T'
                                                                 : 'R';
    const char sub = w == "column"              ? 'C'
                     : on_event                 ? 'U'
                     : w == "record_main"       ? 'M'
                     : w == "control_verify"    ? 'V'
                     : w == "control_change"    ? 'C'
                     : (w == "task_prefix" || w == "record_prefix" || w == "group_prefix" || w == "control_prefix") ? 'P'
                                                                                                                    : 'S';
    handler_entry_init(e, ++handler_id, first, static_cast<int32_t>(hd.operations.size()), kind, sub);
    if (on_event) {
      e[HD_LETTER_AT] = static_cast<uint8_t>(hd.scope);
      ent_word_set(e, HD_ENABLED_AT, hd.enabled ? -hd.enabled : 'Y');
      ent_word_set(e, HD_PROPAGATE_AT, hd.propagate ? -hd.propagate : 'N');
    } else if (hd.enabled) {
      ent_word_set(e, HD_ENABLED_AT, -hd.enabled);
    }
    if (w == "column")
      for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == hd.column) {
          ent_word_set(e, HD_INT_A_AT, 0);
          ent_word_set(e, HD_INT_B_AT, static_cast<int32_t>(i + 1));
        }
    if (group || control)
      for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == hd.column) ent_word_set(e, HD_FIELD_AT, static_cast<int32_t>(i + 1));
    def->handler_args.push_back(w == "event"      ? event_arg(hd.event_level, hd.event_id)
                                : w == "timer"    ? word_arg('T', hd.seconds, true)
                                : w == "db_error" ? word_arg('R', hd.error_code, false)
                                : w == "key"      ? word_arg('S', hd.key, false)
                                : w == "action"   ? action_arg(hd.action)
                                                  : task_arg_default());
    if (!hd.params.empty()) {
      ent_word_set(e, HD_PARAM_FIRST_AT, hd.param_first);
      ent_word_set(e, HD_PARAM_COUNT_AT, static_cast<int32_t>(hd.params.size()));
    }
  }
  h.set_word(TASK_HDR::LAST_HANDLER_ID_AT, handler_id);

  // Recompute lists: what a store into a column of this task starts. A
  // column (virtual or of a data file) whose initial value reads it is
  // evaluated again (a field step), a link one of whose locates reads it is
  // fetched again (a link step). The steps are operation entries outside every handler; each
  // column lists its own in the shared word table.
  const int32_t fields = def->count(TT_FIELDS);
  std::vector<std::vector<std::pair<int32_t, int32_t>>> steps(static_cast<std::size_t>(fields));
  auto read_by = [&](int32_t expr, int32_t kind, int32_t detail, int32_t self) {
    if (expr < 1 || expr > static_cast<int32_t>(t.exprs.size())) return;
    const std::vector<uint8_t>& code = t.exprs[static_cast<std::size_t>(expr - 1)].code;
    std::vector<bool> used(static_cast<std::size_t>(fields) + 1, false);
    uint8_t flags = 0;
    expr_cs_scan(code.data(), static_cast<int32_t>(code.size()), nullptr, &used, flags);
    for (int32_t f = 1; f <= fields; ++f) {
      if (!used[static_cast<std::size_t>(f)] || f == self) continue;
      auto& list = steps[static_cast<std::size_t>(f - 1)];
      if (std::find(list.begin(), list.end(), std::pair{kind, detail}) == list.end()) list.emplace_back(kind, detail);
    }
  };
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    read_by(t.columns[i].init, OP_FIELD, static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 1));
  for (std::size_t i = 0; i < t.links.size(); ++i)
    for (const int32_t x : t.links[i].locate) read_by(x, OP_LINK, static_cast<int32_t>(i + 1), 0);
  for (int32_t f = 0; f < fields; ++f) {
    const auto& list = steps[static_cast<std::size_t>(f)];
    if (list.empty()) continue;
    const int32_t first = def->count(TT_FOURS) + 1;
    for (const auto& [kind, detail] : list) {
      uint8_t* o = def->append(TT_OPS);
      ent_word_set(o, 4, detail);
      ent_word_set(o, 8, 'Y');
      o[16] = static_cast<uint8_t>(kind);
      o[17] = 'C';
      o[18] = 'B';
      o[19] = 'D';
      ent_word_set(def->append(TT_FOURS), 0, def->count(TT_OPS));
    }
    uint8_t* e = def->entry(TT_FIELDS, f);
    ent_word_set(e, TF_UPDATE_FIRST_AT, first);
    ent_word_set(e, TF_UPDATE_COUNT_AT, static_cast<int32_t>(list.size()));
  }

  // Fields of data files without a name text of their own point at the
  // pool's end with length 0 (as the loader would give them).
  for (int32_t i = 0; i < def->count(TT_FIELDS); ++i) {
    uint8_t* f = def->entry(TT_FIELDS, i);
    if (f[TF_KIND_AT] == 'R') ent_word_set(f, TF_NAME_AT, def->count(TT_CODE_POOL) + 1);
  }

  std::vector<uint8_t> image;
  if (!task_image_make(def, def->forms, image)) return t.path + ": the task is too big";
  bytes::put_le32(rec.image + TASK_REC::IMAGE_SIZE_AT, static_cast<uint32_t>(image.size()));
  SECTION_TASK s;
  s.program_id = p_.id;
  s.task_id = t.id;
  s.record = std::move(image);
  out_.push_back(std::move(s));
  return {};
}

}  // namespace

std::string app_tasks_build(const APP_DESC& desc, PRG_REPOS& programs, std::vector<SECTION_TASK>& out) {
  out.clear();
  for (std::size_t i = 0; i < desc.programs.size(); ++i) {
    const PROGRAM_DESC& p = desc.programs[i];
    TASK_REC* rec = programs.entry(static_cast<int32_t>(i));
    TASK_BUILD b(desc, p, out);
    const std::string e = b.build(p.root, *rec);
    if (!e.empty()) return desc.source + ": " + e;
  }
  return {};
}
