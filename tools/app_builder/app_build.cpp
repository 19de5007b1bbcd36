#include "app_builder/app_build.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "app_builder/app_dsrc.h"
#include "app_builder/app_task.h"
#include "base/core/byte_codec.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_defs.h"
#include "props/tables/prop_ids.h"
#include "repository/apps/comp_info.h"
#include "repository/ctl/ktf_file.h"
#include "repository/task/task_image.h"

namespace {

// The writers' records, collected for the control-file builder.
class BUILDER_SINK : public SECTION_SINK {
 public:
  BUILDER_SINK(CTL_BUILDER& out, bool flat) : out_(out), flat_(flat) {}
  int put(uint8_t kind, const uint8_t* key, const uint8_t* bytes, int32_t length, int mode, uint32_t) override {
    // A new file has nothing to delete.
    if (mode == KTF_DELETE) return 1;
    if (mode != KTF_WRITE || length < 0) return 0;
    // An empty record (the application header's kind 14) is the record
    // layer's "done": nothing is stored.
    if (length == 0) return 1;
    std::vector<uint8_t> k;
    if (key && key[0]) k.assign(key, key + 1 + key[0]);
    error_ = out_.add(kind, k, std::vector<uint8_t>(bytes, bytes + length));
    return error_.empty() ? 1 : 0;
  }
  bool flat_form() const override { return flat_; }
  const std::string& error() const { return error_; }

 private:
  CTL_BUILDER& out_;
  bool flat_;
  std::string error_;
};

// The fixed-seed key sequence (splitmix64); the writers take a plain
// function, so the state is the builder's own for the one build running.
uint64_t g_key_state = 0;
uint32_t fixed_key() {
  uint64_t z = (g_key_state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<uint32_t>((z ^ (z >> 31)) & 0xFFFFFFFFu);
}

struct KEY_SOURCE_SCOPE {
  explicit KEY_SOURCE_SCOPE(const APP_BUILD_OPTIONS& o) {
    if (!o.fixed_seed) return;
    g_key_state = o.seed;
    prev = section_key_source_set(fixed_key);
    set = true;
  }
  ~KEY_SOURCE_SCOPE() {
    if (set) section_key_source_set(prev);
  }
  KEY_SOURCE_SCOPE(const KEY_SOURCE_SCOPE&) = delete;
  KEY_SOURCE_SCOPE& operator=(const KEY_SOURCE_SCOPE&) = delete;
  SECTION_KEY_FN prev = nullptr;
  bool set = false;
};

void fill_folders(FOLDERS& f, const std::vector<FOLDER_DESC>& descs, REPOS& repos) {
  f.resize(static_cast<int32_t>(descs.size()));
  int32_t last = 0;
  for (std::size_t i = 0; i < descs.size(); ++i) {
    FOLDER_CLASS* c = f.at(static_cast<int32_t>(i));
    c->set_id(descs[i].id);
    c->set_name(descs[i].name.c_str());
    last = std::max(last, descs[i].id);
  }
  repos.hdr().folder_count = f.folder_count();
  repos.hdr().last_folder_id = last;
  repos.hdr().folders_size = f.stored_size();
  repos.set_folders(&f);
}

template <class T>
int32_t last_id(const std::vector<T>& v) {
  int32_t n = 0;
  for (const T& e : v) n = std::max(n, e.id);
  return n;
}

// The stored property a help's text goes to: the help file of a 'W' help,
// the text of the others; 0 when its model type stores no such property.
int32_t help_text_prop(char kind) {
  const int32_t prop = kind == 'W' ? PROP_TYPE_FILE : PROP_TYPE_TEXT;
  return prop_is_stored(help_model_type(kind), prop) ? prop : 0;
}

// The kind word of a menu header: the application's main menu (the first)
// and its other menus, as a new application's two menus have them.
constexpr int32_t MENU_KIND_AT = 44;
constexpr int32_t MENU_KIND_MAIN = 4;
constexpr int32_t MENU_KIND_OTHER = 8;

void menu_header(MENU* m, int32_t id, const std::string& name) {
  bytes::put_le32(m->header + MENU::ID_AT, static_cast<uint32_t>(id));
  std::memset(m->header + MENU::NAME_AT, 0, MENU::NAME_LEN);
  std::memcpy(m->header + MENU::NAME_AT, name.data(), std::min<std::size_t>(name.size(), MENU::NAME_LEN));
}

MENU* make_menu(int32_t id, const std::string& name, const std::vector<MENU_ITEM_DESC>& items) {
  MENU* m = menu_new();
  menu_header(m, id, name);
  MENU_ITEM* it = menu_items_set(m, static_cast<int32_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MENU_ITEM_DESC& d = items[i];
    it[i].set_id(d.id);
    // References in their stored form: the object's id in the own application,
    // or a component's public id and the component's id.
    it[i].set_ref(MENU_ITEM::RIGHT_AT, d.right, d.right_comp ? d.right_comp : COMP_OWN);
    it[i].set_ref(MENU_ITEM::PROGRAM_AT, 0, COMP_OWN);
    if (d.type == "separator") {
      it[i].set_type(MENU_ITEM::TYPE_SEPARATOR);
      continue;
    }
    it[i].set_text(d.text.c_str());
    if (d.type == "menu") {
      menu_item_set_sub(&it[i], make_menu(d.id, d.text, d.items));
    } else {
      it[i].set_type(MENU_ITEM::TYPE_PROGRAM);
      it[i].set_ref(MENU_ITEM::PROGRAM_AT, d.program, d.program_comp ? d.program_comp : COMP_OWN);
    }
  }
  return m;
}

void fill_programs(const APP_DESC& desc, APP_BUILT& b) {
  PRG_REPOS& prg = b.app.programs;
  TASK_REC* recs = prg.alloc(static_cast<int32_t>(desc.programs.size()));
  for (std::size_t i = 0; i < desc.programs.size(); ++i) {
    const PROGRAM_DESC& p = desc.programs[i];
    TASK_REC& r = recs[i];
    r.set_id(p.id);
    bytes::put_le32(r.image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(p.root.id));
    // An empty component reference in each of the four slots.
    for (int k = 0; k < 4; ++k) bytes::put_le32(r.image + TASK_REC::KEYS_AT + 8 * k + 4, 0xFFFFFFFFu);
    // The first is the right a call of the program needs: (id, component).
    if (p.right) {
      bytes::put_le32(r.image + TASK_REC::KEYS_AT, static_cast<uint32_t>(p.right));
      bytes::put_le32(r.image + TASK_REC::KEYS_AT + 4, static_cast<uint32_t>(p.right_comp ? p.right_comp : COMP_OWN));
    }
    r.image[TASK_REC::KIND_AT] = static_cast<uint8_t>(p.kind);
    r.set_name(p.name.c_str());
  }
  prg.hdr().last_id = last_id(desc.programs);
  // Program folders hold ranges of consecutive programs.
  fill_folders(b.program_folders, desc.folders.programs, prg);
  for (int32_t f = 0; f < b.program_folders.folder_count(); ++f) {
    FOLDER_CLASS* c = b.program_folders.at(f);
    int32_t start = -1, count = 0;
    for (std::size_t i = 0; i < desc.programs.size(); ++i)
      if (desc.programs[i].folder == c->id()) {
        if (start < 0) start = static_cast<int32_t>(i);
        ++count;
      }
    c->set_start(start < 0 ? 0 : start);
    c->set_count(count);
  }
}

}  // namespace

std::string app_fill(const APP_DESC& desc, APP_BUILT& b) {
  SECTION_APP& app = b.app;
  const std::vector<uint8_t> rec = ctl_header_record(0, 0, desc.name);
  std::memcpy(app.record.bytes, rec.data(), APP_RECORD_SIZE);
  app.hdrs_from_record();

  // Models.
  MODEL_VEC& models = app.models.models();
  models.splice(0, 0, static_cast<uint32_t>(desc.models.size()));
  for (std::size_t i = 0; i < desc.models.size(); ++i) {
    MODEL& m = models[static_cast<uint32_t>(i)];
    m.set_id(desc.models[i].id);
    m.set_name(desc.models[i].name.c_str());
    m.set_lookup_name(desc.models[i].name.c_str());
    m.set_folder(desc.models[i].folder);
    if (desc.models[i].has_field) {
      FLD_DEF f;
      app_field_make(&f, desc.models[i].field);
      m.props()->CopyFrom(f.props);
      m.props()->SetMirrorsOwner(false);
      m.props()->SetIsModel(true);
      fld_def_free(&f);
    }
  }
  app.models.refresh_hdr();
  app.models.hdr().last_id = last_id(desc.models);
  fill_folders(b.model_folders, desc.folders.models, app.models);

  // Data files: slot n holds file n.
  DSRC_DEF* defs = app.files.alloc(static_cast<int32_t>(desc.files.size()));
  for (std::size_t i = 0; i < desc.files.size(); ++i) {
    app_dsrc_make(&defs[i + 1], desc.files[i]);
    dsrc_folder_set(&defs[i + 1], desc.files[i].folder);
  }
  app.files.hdr().last_id = last_id(desc.files);
  fill_folders(b.file_folders, desc.folders.files, app.files);

  fill_programs(desc, b);
  const std::string tasks = app_tasks_build(desc, app.programs, b.tasks);
  if (!tasks.empty()) return tasks;

  HELP_ENTRY* helps = app.helps.alloc(static_cast<int32_t>(desc.helps.size()));
  for (std::size_t i = 0; i < desc.helps.size(); ++i) {
    const HELP_DESC& h = desc.helps[i];
    HELP_ENTRY& e = helps[i];
    e.set_id(h.id);
    e.set_name(h.name.c_str());
    e.set_kind(h.kind);
    e.set_folder(h.folder);
    help_props_create(&e);
    if (!h.text.empty()) {
      const int32_t prop = help_text_prop(h.kind);
      PROP_ENTRY* pe = prop && e.props ? e.props->PropById(prop, false) : nullptr;
      if (!pe) return desc.source + ": " + h.path + "/text: a help of kind " + std::string(1, h.kind) + " keeps no text";
      pe->SetStr(h.text.c_str(), e.props);
    }
  }
  app.helps.hdr().last_id = last_id(desc.helps);
  fill_folders(b.help_folders, desc.folders.helps, app.helps);

  RIGHT_ENTRY* rights = app.rights.alloc(static_cast<int32_t>(desc.rights.size()));
  for (std::size_t i = 0; i < desc.rights.size(); ++i) {
    const RIGHT_DESC& r = desc.rights[i];
    if (r.key.size() > RIGHT_ENTRY::KEY_LEN)
      return desc.source + ": " + r.path + "/key: is longer than " + std::to_string(RIGHT_ENTRY::KEY_LEN) + " characters";
    rights[i].set_id(r.id);
    rights[i].set_name(r.name.c_str());
    rights[i].set_key(r.key.c_str());
    rights[i].set_folder(r.folder);
  }
  app.rights.hdr().last_id = last_id(desc.rights);
  fill_folders(b.right_folders, desc.folders.rights, app.rights);

  MENU** menus = app.menus.alloc(static_cast<int32_t>(desc.menus.size()));
  for (std::size_t i = 0; i < desc.menus.size(); ++i) {
    menus[i] = make_menu(static_cast<int32_t>(i + 1), desc.menus[i].name, desc.menus[i].items);
    bytes::put_le32(menus[i]->header + MENU_KIND_AT, static_cast<uint32_t>(i == 0 ? MENU_KIND_MAIN : MENU_KIND_OTHER));
  }

  app.header.alloc(1);
  app.header.entry(0)->bytes[APP_HDR_NULL_ARITH_AT] = desc.null_arithmetic ? 1 : 0;

  COMP_REPOS& comps = app.comps;
  comps.splice(0, 0, static_cast<int32_t>(desc.components.size()));
  for (std::size_t i = 0; i < desc.components.size(); ++i) {
    const COMPONENT_DESC& c = desc.components[i];
    QUARN_COMP* q = comps.comp_at(static_cast<int32_t>(i));
    q->make(c.id, c.name.c_str(), c.description.c_str());
    const bool publishes = std::any_of(std::begin(c.published), std::end(c.published),
                                       [](const auto& items) { return !items.empty(); });
    if (!c.file.empty() || !c.database.empty() || !c.prefix.empty() || c.immediate || publishes ||
        !c.settings.empty()) {
      // Where its application is and what it publishes: the stored record
      // made through its parsed form.
      COMP_INFO info;
      info.read_from(*q);
      info.set_app_file(c.file.c_str());
      info.set_app_db(c.database.c_str());
      info.set_text(COMP_TEXT_APPREFIX, c.prefix.c_str());
      info.flat = c.database.empty() ? 1 : 0;
      info.immediate = c.immediate ? 1 : 0;
      for (int k = 0; k < PUBLISHED_KINDS; ++k)
        for (const COMPONENT_DESC::PUBLISHED& pub : c.published[k])
          info.item_add(COMP_KIND_MODEL + k, static_cast<uint32_t>(pub.id), pub.name.c_str());
      for (const auto& [kind, value] : c.settings) info.env_add(static_cast<uint32_t>(kind), value.c_str());
      std::vector<uint8_t> bytes(static_cast<std::size_t>(info.record_size()));
      info.record_write(bytes.data());
      if (q->record_read(bytes.data(), bytes.size()) < 0) return "component " + std::to_string(c.id) + ": its record did not read";
    }
    q->set_folder(c.folder);
  }
  comps.hdr().last_id = last_id(desc.components);
  fill_folders(b.comp_folders, desc.folders.components, comps);
  return std::string();
}

std::string app_write(APP_BUILT& b, const APP_BUILD_OPTIONS& o, CTL_BUILDER& records) {
  SECTION_APP& app = b.app;
  BUILDER_SINK sink(records, o.flat);
  app.sink = &sink;
  KEY_SOURCE_SCOPE keys(o);
  bytes::put_le32(app.record.bytes, static_cast<uint32_t>(o.row_length));
  // The records' cipher word: from the fixed sequence, else 0 (the table
  // form then draws a fresh one when the header is written).
  bytes::put_le32(app.record.bytes + KTF_HEADER_WORD_AT, o.fixed_seed ? fixed_key() : 0);
  auto failed = [&](const char* what) {
    app.sink = nullptr;
    return std::string("writing ") + what + " failed" + (sink.error().empty() ? "" : ": " + sink.error());
  };
  auto folders = [&](FOLDERS& f) { return o.flat ? nullptr : &f; };
  SECTION_ARGS a;

  // Details first: a file's entry keeps the sizes of its detail.
  for (int32_t n = 1; n <= app.files.count(); ++n) {
    a = SECTION_ARGS{};
    a.file = app.files.entry(n);
    if (!ctl_section_write(app, SECT_FILE_DETAIL, 0, a)) return failed("a data file's detail");
  }
  // A new application's files are stored unused (the count of loaded
  // details is the open application's).
  std::vector<int32_t> uses;
  for (int32_t n = 1; n <= app.files.count(); ++n) {
    uses.push_back(app.files.entry(n)->use_count);
    app.files.entry(n)->use_count = 0;
  }
  a = SECTION_ARGS{};
  a.count = app.files.count();
  a.entries = app.files.count() ? app.files.entry(1) : nullptr;
  a.folders = folders(b.file_folders);
  const int files_ok = ctl_section_write(app, SECT_FILES, 0, a);
  for (int32_t n = 1; n <= app.files.count(); ++n) app.files.entry(n)->use_count = uses[static_cast<std::size_t>(n - 1)];
  if (!files_ok) return failed("the data files");

  a = SECTION_ARGS{};
  a.count = app.programs.count();
  a.entries = app.programs.entries();
  a.folders = folders(b.program_folders);
  if (!ctl_section_write(app, SECT_PROGRAMS, 0, a)) return failed("the programs");
  if (!o.flat)
    for (int32_t i = 0; i < app.programs.count(); ++i) {
      a = SECTION_ARGS{};
      a.program = app.programs.entry(i);
      if (!ctl_section_write(app, SECT_PROGRAM, 0, a)) return failed("a program");
    }
  for (SECTION_TASK& t : b.tasks) {
    a = SECTION_ARGS{};
    a.task = &t;
    if (!ctl_section_write(app, SECT_TASK, 0, a)) return failed("a task");
  }

  for (int32_t i = 0; i < app.helps.count(); ++i) {
    a = SECTION_ARGS{};
    a.help = app.helps.entry(i);
    if (!ctl_section_write(app, SECT_HELP_PROPS, 0, a)) return failed("a help's properties");
  }
  a = SECTION_ARGS{};
  a.count = app.helps.count();
  a.entries = app.helps.entries();
  a.folders = folders(b.help_folders);
  if (!ctl_section_write(app, SECT_HELPS, 0, a)) return failed("the helps");

  uint32_t key_word = 0;
  a = SECTION_ARGS{};
  a.count = app.rights.count();
  a.entries = app.rights.entries();
  a.folders = folders(b.right_folders);
  a.key_ptr = &key_word;
  if (!ctl_section_write(app, SECT_RIGHTS, 0, a)) return failed("the rights");
  app_record_word_set(app.record, APP_REC_RIGHTS_KEY_AT, static_cast<int32_t>(key_word));

  int32_t menus_len = 0;
  a = SECTION_ARGS{};
  a.count = app.menus.count();
  a.entries = app.menus.entries();
  a.out_length = &menus_len;
  if (!ctl_section_write(app, SECT_MENUS, 0, a)) return failed("the menus");
  app_record_word_set(app.record, APP_REC_MENUS_LEN_AT, menus_len);
  // Each menu's header alone (the menus' details of an open application).
  std::vector<uint8_t> menu_hdrs(static_cast<std::size_t>(app.menus.count()) * MENU_HDR_SIZE);
  for (int32_t i = 0; i < app.menus.count(); ++i)
    std::memcpy(menu_hdrs.data() + static_cast<std::size_t>(i) * MENU_HDR_SIZE, (*app.menus.entry(i))->header,
                MENU_HDR_SIZE);
  a = SECTION_ARGS{};
  a.count = app.menus.count();
  a.buffer = menu_hdrs.data();
  if (a.count > 0 && !ctl_section_write(app, SECT_MENU_HDRS, 0, a)) return failed("the menu headers");

  a = SECTION_ARGS{};
  a.buffer = app.header.entry(0);
  bytes::put_le32(app.header.entry(0)->bytes, 0);
  if (!ctl_section_write(app, SECT_APP_HDR, 0, a)) return failed("the application header");

  int32_t comps_len = 0;
  a = SECTION_ARGS{};
  a.out_length = &comps_len;
  if (!o.flat) app.comps.set_folders(&b.comp_folders);
  if (!ctl_section_write(app, SECT_COMPS, 0, a)) return failed("the components");
  app_record_word_set(app.record, APP_REC_COMPS_LEN_AT, comps_len);

  int32_t models_len = 0;
  a = SECTION_ARGS{};
  a.out_length = &models_len;
  if (!ctl_section_write(app, SECT_MODELS, 0, a)) return failed("the models");

  // A flat control file stores no folders: its headers count none.
  REPOS_HDR kept[REPOS_KINDS + 1];
  for (int32_t k = 1; o.flat && k <= REPOS_KINDS; ++k) {
    REPOS_HDR& h = app.repos_by_kind(k)->hdr();
    kept[k] = h;
    h.folder_count = 0;
    h.last_folder_id = 0;
    h.folders_size = 0;
  }
  const int saved = app_record_save(app);
  for (int32_t k = 1; o.flat && k <= REPOS_KINDS; ++k) app.repos_by_kind(k)->hdr() = kept[k];
  if (!saved) return failed("the application record");
  app.sink = nullptr;
  return std::string();
}

namespace {

// The record of kind 10 of a task and those of its sub-tasks (named by the
// sub-task records of its image), depth first.
std::string read_tasks(SECTION_APP& app, const TASK_REC& rec, std::vector<SECTION_TASK>& out) {
  SECTION_TASK t;
  t.program_id = rec.id();
  t.task_id = rec.task_id();
  SECTION_ARGS a;
  a.task = &t;
  const std::string name = "task " + std::to_string(t.task_id) + " of program " + std::to_string(t.program_id);
  if (!ctl_section_read(app, SECT_TASK, 0, a)) return name + " did not read";
  TASK_DEF d;
  d.rec = new TASK_REC();
  std::memcpy(d.rec->image, rec.image, TASK_REC_SIZE);
  DSP_SET forms;
  const int32_t err = task_image_read(&d, &forms, t.record.data(), t.record.size(), 0);
  if (err != TASK_IMG_OK) return name + ": " + task_img_err_text(err);
  std::vector<TASK_REC> subs = d.subtasks;
  for (TASK_REC& r : subs) r.letters = nullptr;  // d keeps its lists
  out.push_back(std::move(t));
  for (const TASK_REC& r : subs) {
    const std::string e = read_tasks(app, r, out);
    if (!e.empty()) return e;
  }
  return {};
}

}  // namespace

std::string app_read_back(KTF_FILE& ctl, APP_BUILT& b) {
  SECTION_APP& app = b.app;
  app.ctl = &ctl;
  const bool table = !app.flat();
  // A folder list is sized from its repository's header before its bytes
  // are read.
  auto folders = [&](FOLDERS& f, REPOS& r) {
    f.resize(table ? r.hdr().folder_count : 0);
    r.set_folders(&f);
    return table ? &f : nullptr;
  };
  if (app_record_read_failed(app)) return "the application record did not read";
  SECTION_ARGS a;

  const int32_t files = app.files.count();
  DSRC_DEF* defs = app.files.alloc(files);
  a.count = files;
  a.entries = files ? defs + 1 : nullptr;
  a.folders = folders(b.file_folders, app.files);
  if (!ctl_section_read(app, SECT_FILES, 0, a)) return "the data files did not read";
  for (int32_t n = 1; n <= files; ++n) {
    a = SECTION_ARGS{};
    a.file = app.files.entry(n);
    if (!ctl_section_read(app, SECT_FILE_DETAIL, 0, a)) return "the detail of data file " + std::to_string(n) + " did not read";
  }

  const int32_t programs = app.programs.count();
  a = SECTION_ARGS{};
  a.count = programs;
  a.entries = app.programs.alloc(programs);
  a.folders = folders(b.program_folders, app.programs);
  if (!ctl_section_read(app, SECT_PROGRAMS, 0, a)) return "the programs did not read";
  b.tasks.clear();
  for (int32_t i = 0; i < programs; ++i) {
    const std::string e = read_tasks(app, *app.programs.entry(i), b.tasks);
    if (!e.empty()) return e;
  }

  const int32_t helps = app.helps.count();
  a = SECTION_ARGS{};
  a.count = helps;
  a.entries = app.helps.alloc(helps);
  a.folders = folders(b.help_folders, app.helps);
  if (!ctl_section_read(app, SECT_HELPS, 0, a)) return "the helps did not read";
  for (int32_t i = 0; i < helps; ++i)
    if (!help_props_read(app, app.helps.entry(i))) return "the properties of help " + std::to_string(i + 1) + " did not read";

  const int32_t rights = app.rights.count();
  a = SECTION_ARGS{};
  a.count = rights;
  a.entries = app.rights.alloc(rights);
  a.folders = folders(b.right_folders, app.rights);
  a.key_word = static_cast<uint32_t>(app_record_word(app.record, APP_REC_RIGHTS_KEY_AT));
  if (!ctl_section_read(app, SECT_RIGHTS, 0, a)) return "the rights did not read";

  const int32_t menus = app.menus.count();
  a = SECTION_ARGS{};
  a.count = menus;
  a.entries = app.menus.alloc(menus);
  a.length = app_record_word(app.record, APP_REC_MENUS_LEN_AT);
  if (!ctl_section_read(app, SECT_MENUS, 0, a)) return "the menus did not read";

  a = SECTION_ARGS{};
  app.header.alloc(1);
  a.buffer = app.header.entry(0);
  if (!ctl_section_read(app, SECT_APP_HDR, 0, a)) return "the application header did not read";

  (void)folders(b.comp_folders, app.comps);
  if (!app.comps.load(app, app_record_word(app.record, APP_REC_COMPS_LEN_AT))) return "the components did not read";
  (void)folders(b.model_folders, app.models);
  if (!app.models.load(app)) return "the models did not read";
  return std::string();
}

std::string app_build(const APP_DESC& desc, const APP_BUILD_OPTIONS& options, CTL_BUILDER& records) {
  APP_BUILT built;
  std::string err = app_fill(desc, built);
  if (err.empty()) err = app_write(built, options, records);
  return err;
}
