// The picture engine's table as the start-up installs it, over a context of
// the runtime (the calling thread's) whose task tree holds a chain of open
// tasks, each called by the one before it (runtime ids 1, 2, ...), with the
// fields the test gives them, and the display items of a real form. As at
// start-up, the default context's record is loaded and is the main record.
// The
// frame's per-application task-tree mode (the window system's entry of the
// task runtime) is the rig's `per_app` switch.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/memory.h"
#include "base/value/picture.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/props_services.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

// A field of a rig task: its attribute, length and range text.
struct PIC_RIG_FIELD {
  char attribute = 'A';
  int32_t length = 0;
  const char* range = nullptr;
};

class PIC_FIELD_RIG {
 public:
  static inline bool per_app = false;

  PIC_FIELD_RIG() : saved_(pic_services()), saved_props_(props_services()), saved_task_(task_window_services()) {
    TASK_WINDOW_SERVICES t = task_window_services();
    t.tree_per_app = [](GCTX*) { return per_app; };
    task_window_services_set(t);
    per_app = false;
    ctx.env.load();
    env_main_set(&ctx.env);
    form.init(MODEL_FORM_GUI0);
  }
  ~PIC_FIELD_RIG() {
    env_main_set(outer_main_);
    ctx.tree.clear();
    task_window_services_set(saved_task_);
    props_services_set(saved_props_);
    pic_services_set(saved_);
  }
  PIC_FIELD_RIG(const PIC_FIELD_RIG&) = delete;
  PIC_FIELD_RIG& operator=(const PIC_FIELD_RIG&) = delete;

  // Opens a task under the last one, its fields numbered from 1; its
  // runtime id.
  int32_t task(const std::vector<PIC_RIG_FIELD>& fields) {
    auto t = std::make_unique<TASK>();
    t->def.field_map.assign(fields.size() + 1, nullptr);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      t->fields.push_back(std::make_unique<FIELD>(fields[i]));
      t->def.field_map[i + 1] = &t->fields.back()->def;
    }
    t->node.task = &t->def;
    t->node.rt_task = &t->rt;
    t->rt.rt_id = static_cast<int32_t>(tasks_.size()) + 1;
    t->rt.parent_id = static_cast<int32_t>(tasks_.size());
    TASK_LINK* link = ctx.tree.append_node(&t->node, false);
    ctx.tree.levels_rebuild(link);
    task_tree_select_top(ctx.tree);
    tasks_.push_back(std::move(t));
    return tasks_.back()->rt.rt_id;
  }

  // An item of the form: its model, attribute and format (none: no format
  // property), bound to field `field` of the task `level` levels above the
  // one asking (field 0: unbound).
  DIT* item(int32_t model, char attribute, const char* format, int32_t level = 0, int32_t field = 0) {
    DIT* d = form.items()->append();
    d->props()->SetModelType(model, false, PROP_MODE_DEFAULT);
    d->set_attribute(static_cast<uint8_t>(attribute));
    if (format) d->set_format(format);
    if (field != 0) {
      auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
      ref->level = level;
      ref->field = field;
      d->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, d->props());
    }
    d->rec()->pic_flags = 0xEE;
    return d;
  }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  DSP form;

 private:
  struct FIELD {
    FLD_DEF def{};
    explicit FIELD(const PIC_RIG_FIELD& f) {
      fld_def_init(&def, f.attribute);
      def.length = f.length;
      if (f.range) def.props->PropById(PROP_TYPE_RANGE)->SetStr(f.range, def.props);
    }
    ~FIELD() { fld_def_free(&def); }
    FIELD(const FIELD&) = delete;
    FIELD& operator=(const FIELD&) = delete;
  };
  struct TASK {
    TASK_DEF def;
    RT_TASK rt;
    TASK_NODE node;
    std::vector<std::unique_ptr<FIELD>> fields;
  };

  ENV_RECORD* outer_main_ = env_main();
  PIC_SERVICES saved_;
  PROPS_SERVICES saved_props_;
  TASK_WINDOW_SERVICES saved_task_;
  std::vector<std::unique_ptr<TASK>> tasks_;
};
