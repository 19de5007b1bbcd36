// Runtime controls of the task window and the controls of table rows.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rt/inst/task_eval.h"
#include "rt/inst/task_ext.h"
#include "rt/task/task_tree.h"

namespace {

// The instance's form number is 1-based. Zero or a number past the form list gives null, which
// callers take as nothing to build or set.
const TASK_SPEC_FORM* shown_form(RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || inst->form < 1 || inst->form > static_cast<int32_t>(inst->spec->forms.size())) return nullptr;
  return &inst->spec->forms[static_cast<size_t>(inst->form - 1)];
}

// Passes a single word. False means either that the window service is absent or that it refused
// the value, so a caller can make a second property depend on the first.
bool prop_set(GCTX* ctx, int32_t ctrl, int32_t prop, int32_t v) {
  const TASK_WINDOW_SERVICES& w = task_window_services();
  return w.ctrl_prop_set && w.ctrl_prop_set(ctx, ctrl, prop, &v, 1);
}

void drop_reset(GCTX* ctx, int32_t ctrl) {
  const TASK_WINDOW_SERVICES& w = task_window_services();
  // The reset is sent only when the control was hidden and clearing that flag succeeded. A control
  // already visible is left untouched.
  if (w.ctrl_prop_get && w.ctrl_prop_get(ctx, ctrl, CTRL_PROP_HIDDEN) != 0 && prop_set(ctx, ctrl, CTRL_PROP_HIDDEN, 0))
    prop_set(ctx, ctrl, CTRL_PROP_DROP_RESET, 1);
}

bool rects_meet(const TASK_SPEC_ITEM& a, const TASK_SPEC_ITEM& b) {
  // All four comparisons are strict, so rectangles that merely share an edge do not meet: one
  // spanning 0 to 10 and one starting at 10 fail 10 < 10.
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

// Places one row's control: its data flag, item number, slot and the next row's top.
void row_ctrl_place(GCTX* ctx, const TASK_SPEC_ITEM& it, int32_t ctrl, ROW_CTRLS& rows, int32_t number,
                    int32_t index) {
  if (it.ctrl_type == 9 && it.has_data) prop_set(ctx, ctrl, CTRL_PROP_DATA, 1);
  prop_set(ctx, ctrl, CTRL_PROP_ITEM_NUMBER, number);
  // The slot must already exist, because ids is never grown here. A failed creation stores 0,
  // which ROW_CTRLS::at then reports as no control.
  if (index >= 0 && index < static_cast<int32_t>(rows.ids.size())) rows.ids[static_cast<size_t>(index)] = ctrl;
}

// Links the controls of item i (0-based), rows [first_row, first_row + count), to its parent's.
bool link_to_father(GCTX* ctx, RT_TASK& rt, const TASK_SPEC_FORM& form, ROW_CTRLS& rows, size_t i, int32_t first_row,
                    int32_t count) {
  const TASK_SPEC_ITEM& it = form.item_list[i];
  // Table columns and items without a parent need no link and count as success.
  if (it.column || !it.parent) return true;
  size_t p = 0;
  while (p < form.item_list.size() && form.item_list[p].id != it.parent) ++p;
  // A parent id that no item of the form carries leaves the item unlinked without failing the
  // build.
  if (p == form.item_list.size()) return true;
  const TASK_SPEC_ITEM& father = form.item_list[p];
  // A member of a table has one control per row, so there is no single control to be the parent.
  // The refusal is traced and posted, and ctrls_build turns it into -1.
  if (father.in_table) {
    char line[96];
    std::snprintf(line, sizeof line, "Error, tsk_dit_2_ctrl_father, cannot be the son of a member in a table (item %d)",
                  static_cast<int>(i + 1));
    task_inst_trace(ctx, line);
    task_message_post(ctx, 0, line);
    (void)rt;
    return false;
  }
  // The parent is outside any table here, so its one control is in ctrl, not in the row slots.
  const int32_t pc = rows.ctrl[p];
  const TASK_WINDOW_SERVICES& w = task_window_services();
  if (it.in_table) {
    for (int32_t r = first_row; r < first_row + count; ++r) {
      const int32_t c = rows.at(static_cast<int32_t>(i + 1), r);
      // Every row's control hangs on the same parent control; the third word tells the rows apart,
      // 1-based, with 0 used for an item outside a table.
      const int32_t words[4] = {pc, it.link_byte, r + 1, 0};
      if (w.ctrl_prop_set) w.ctrl_prop_set(ctx, c, CTRL_PROP_PARENT, words, 4);
      drop_reset(ctx, c);
    }
  } else {
    const int32_t c = rows.ctrl[i];
    const int32_t words[4] = {pc, it.link_byte, 0, 0};
    if (w.ctrl_prop_set) w.ctrl_prop_set(ctx, c, CTRL_PROP_PARENT, words, 4);
    // An item placed clear of its parent table keeps its state; only one overlapping the table's
    // rectangle is reset.
    if (father.ctrl_type == WCT_TABLE && rects_meet(it, father)) drop_reset(ctx, c);
  }
  return true;
}

}  // namespace

// Items are 1-based and rows 0-based; 0 is returned for anything without a control.
int32_t ROW_CTRLS::at(int32_t item, int32_t row) const {
  if (item < 1 || item > static_cast<int32_t>(position.size())) return 0;
  const int32_t pos = position[static_cast<size_t>(item - 1)];
  // Position 0 marks an item outside the table, which exists on row 0 only.
  if (pos == 0) return row == 0 ? ctrl[static_cast<size_t>(item - 1)] : 0;
  // Slots run row by row. With 3 table items per row, the item at position 2 on row 4 is at 4 * 3
  // + 2 - 1 = 13.
  const int32_t idx = row * per_row + pos - 1;
  return idx >= 0 && idx < static_cast<int32_t>(ids.size()) ? ids[static_cast<size_t>(idx)] : 0;
}

// The number is one more than the count of non-column items before this one. For a field, a column
// and a field, the third item gets 2. A column would get the number of the item following it, so
// ctrls_build does not set one on columns.
int32_t ctrl_item_number(const TASK_SPEC_FORM& form, int32_t item) {
  int32_t n = 1;
  if (!form.item_list.empty()) {
    for (int32_t i = 1; i < item && i <= static_cast<int32_t>(form.item_list.size()); ++i)
      if (!form.item_list[static_cast<size_t>(i - 1)].column) ++n;
    return n;
  }
  // Without an item list, the in-table flags decide instead: flagged items are not counted.
  for (int32_t i = 1; i < item && i <= static_cast<int32_t>(form.item_in_table.size()); ++i)
    if (!form.item_in_table[static_cast<size_t>(i - 1)]) ++n;
  return n;
}

bool form_table_has_items(const TASK_SPEC_FORM& form) {
  return form.table_item > 0 && std::any_of(form.item_list.begin(), form.item_list.end(),
                                            [](const TASK_SPEC_ITEM& it) { return it.in_table; });
}

// Returns 1 when the controls are built or there is nothing to build, 0 when an ActiveX control
// could not be created, and -1 when a parent link was refused.
int32_t ctrls_build(GCTX* ctx, RT_TASK& rt) {
  const TASK_SPEC_FORM* f = shown_form(rt);
  TASK_INST_EXT* x = task_ext(&rt);
  if (!f || !x) return 1;
  const TASK_SPEC_FORM& form = *f;
  const TASK_WINDOW_SERVICES& w = task_window_services();
  ROW_CTRLS& rows = x->rows;
  // Starting from an empty record matters because per_row is counted up below and ids from an
  // earlier build must not survive.
  rows = ROW_CTRLS{};
  int32_t on_screen = 1;
  if (form.table_item > 0) {
    // A client height of 200, title height of 20 and row height of 18 give 182 / 18 = 10 rows. A
    // zero row height skips the division, and the result is raised to at least one row.
    on_screen = form.row_height > 0 ? (form.table_client_height - form.title_height + 2) / form.row_height : 0;
    on_screen = std::max(on_screen, 1);
  }
  rt.rows_on_screen = on_screen;
  const int32_t n = static_cast<int32_t>(form.item_list.size());
  rows.position.assign(static_cast<size_t>(n), 0);
  rows.ctrl.assign(static_cast<size_t>(n), 0);
  // Table items get consecutive 1-based positions within a row, and per_row ends as their count;
  // the slot arithmetic everywhere else rests on this numbering.
  for (int32_t i = 0; i < n; ++i)
    if (form.item_list[static_cast<size_t>(i)].in_table) rows.position[static_cast<size_t>(i)] = ++rows.per_row;
  // The window is told the total before any control is created. Five items, three of them in the
  // table, on 10 rows make 5 - 3 + 30 = 32, plus one for a form with a table.
  if (w.win_prop_set)
    w.win_prop_set(ctx, &rt, WIN_PROP_CTRL_COUNT,
                   n - rows.per_row + rows.per_row * on_screen + (n > 0 && form.table_item > 0 ? 1 : 0));
  // Sized before creation, since row_ctrl_place drops a control whose slot lies outside the list.
  rows.ids.assign(static_cast<size_t>(rows.per_row * on_screen), 0);

  if (w.redraw) w.redraw(ctx, &rt, false);
  int32_t ok = 1;
  for (int32_t i = 0; i < n && ok; ++i) {
    const TASK_SPEC_ITEM& it = form.item_list[static_cast<size_t>(i)];
    const int32_t number = ctrl_item_number(form, i + 1);
    if (!it.in_table) {
      const int32_t c = w.ctrl_create ? w.ctrl_create(ctx, &rt, i + 1, 0, 0, it.top, it.height) : 0;
      rows.ctrl[static_cast<size_t>(i)] = c;
      // Only an ActiveX failure stops the build. Any other kind that fails keeps 0 in its place
      // and the remaining items are still created.
      if (!c && it.ctrl_type == WCT_ACTIVEX) {
        ok = 0;
        break;
      }
      if (!it.column) prop_set(ctx, c, CTRL_PROP_ITEM_NUMBER, number);
      if (it.ctrl_type == 9 && it.has_data) prop_set(ctx, c, CTRL_PROP_DATA, 1);
      if (it.tab && w.win_prop_set) w.win_prop_set(ctx, &rt, WIN_PROP_TAB, c);
      continue;
    }
    const int32_t pos = rows.position[static_cast<size_t>(i)];
    int32_t top = it.top, first = 0;
    for (int32_t r = 0; r < on_screen; ++r) {
      const int32_t c = w.ctrl_create ? w.ctrl_create(ctx, &rt, i + 1, r, first, top, it.height) : 0;
      // Row 0 is created with no model control; each later row is handed row 0's control as its
      // model.
      if (r == 0) first = c;
      if (!c && it.ctrl_type == WCT_ACTIVEX) {
        ok = 0;  // the other rows are still created
      } else {
        row_ctrl_place(ctx, it, c, rows, number, r * rows.per_row + pos - 1);
      }
      top += form.row_height;
    }
  }
  if (!ok) return 0;
  if (w.redraw) w.redraw(ctx, &rt, true);
  // Linking is a separate pass because a parent may come after its child in the item list, and its
  // control must exist by then.
  for (int32_t i = 0; i < n; ++i)
    if (form.item_list[static_cast<size_t>(i)].parent &&
        !link_to_father(ctx, rt, form, rows, static_cast<size_t>(i), 0, on_screen))
      return -1;
  return 1;
}

// The rows of the row control table resized; false when the form has none.
bool row_ctrls_resize(GCTX* ctx, RT_TASK& rt, int32_t new_rows, int32_t old_rows) {
  const TASK_SPEC_FORM* f = shown_form(rt);
  TASK_INST* inst = task_inst_of(&rt);
  if (!f || !inst || !inst->ext || f->item_list.empty()) return false;
  const TASK_SPEC_FORM& form = *f;
  ROW_CTRLS& rows = inst->ext->rows;
  // A mismatch means the row table was not built for the form now shown. Returning false sends
  // table_rows_resize to its per-row services.
  if (rows.position.size() != form.item_list.size()) return false;
  const TASK_WINDOW_SERVICES& w = task_window_services();
  const int32_t per = rows.per_row;
  if (new_rows > old_rows) {
    const int32_t table_ctrl = form.table_item > 0 ? rows.ctrl[static_cast<size_t>(form.table_item - 1)] : 0;
    int32_t pitch = w.ctrl_prop_get ? w.ctrl_prop_get(ctx, table_ctrl, CTRL_PROP_ROW_PITCH) : 0;
    // The table control's current pitch is preferred; the form's row height serves when the
    // control reports none.
    if (pitch <= 0) pitch = form.row_height;
    // Zeroed slots are opened right after the old rows, so existing controls keep their indexes
    // and the new ones have a place to be stored.
    rows.ids.insert(rows.ids.begin() + std::min<size_t>(rows.ids.size(), static_cast<size_t>(old_rows * per)),
                    static_cast<size_t>((new_rows - old_rows) * per), 0);
    if (w.redraw) w.redraw(ctx, &rt, false);
    for (size_t i = 0; i < form.item_list.size(); ++i) {
      const int32_t pos = rows.position[i];
      if (!pos) continue;
      const TASK_SPEC_ITEM& it = form.item_list[i];
      // The last existing row is the model for the new ones; there is none when the table had no
      // rows.
      const int32_t tmpl = old_rows >= 1 ? rows.at(static_cast<int32_t>(i + 1), old_rows - 1) : 0;
      // Starts on the last old row, as the loop adds the pitch before creating. With top 20, pitch
      // 18 and 3 old rows it starts at 56, and the first new row lands at 74.
      int32_t top = it.top + (old_rows - 1) * pitch;
      const int32_t number = ctrl_item_number(form, static_cast<int32_t>(i + 1));
      for (int32_t r = old_rows; r < new_rows; ++r) {
        top += pitch;
        const int32_t c = w.ctrl_create ? w.ctrl_create(ctx, &rt, static_cast<int32_t>(i + 1), r, tmpl, top, it.height) : 0;
        row_ctrl_place(ctx, it, c, rows, number, r * per + pos - 1);
        // Carries over the drag and drop enabling that ctrl_props_online gave the model row, as
        // that routine is not run again here.
        for (int32_t prop : {CTRL_PROP_200, CTRL_PROP_DRAG, CTRL_PROP_DROP})
          if (w.ctrl_prop_get) prop_set(ctx, c, prop, w.ctrl_prop_get(ctx, tmpl, prop));
        prop_set(ctx, c, CTRL_PROP_DROP_RESET, 1);
      }
      // Links the added rows only. A refused parent does not stop the resize.
      link_to_father(ctx, rt, form, rows, i, old_rows, new_rows - old_rows);
    }
    if (w.redraw) w.redraw(ctx, &rt, true);
  } else if (new_rows < old_rows) {
    // The controls are deleted while their ids are still in the list; the slots are erased
    // afterwards.
    for (int32_t r = new_rows; r < old_rows; ++r)
      for (int32_t k = 0; k < per; ++k) {
        const size_t idx = static_cast<size_t>(r * per + k);
        if (idx < rows.ids.size() && w.ctrl_delete) w.ctrl_delete(ctx, rows.ids[idx]);
      }
    const size_t from = static_cast<size_t>(new_rows * per);
    // With 3 items per row, going from 6 rows to 4 erases slots 12 to 17. Both ends are held
    // within the list.
    if (from < rows.ids.size()) rows.ids.erase(rows.ids.begin() + from, rows.ids.begin() + std::min(rows.ids.size(), static_cast<size_t>(old_rows * per)));
  }
  rt.rows_on_screen = new_rows;
  return true;
}

// ---- online control properties ------------------------------------------------

namespace {

bool prop_yes(GCTX* ctx, int32_t expr, uint32_t value) {
  // An expression takes precedence over the stored value, which counts only when there is no
  // expression.
  if (expr > 0) {
    return task_eval_yes_no(ctx, expr);
  }
  return value != 0;
}

// The drag and drop marks of one form: per item, and for the task window.
struct DRAG_DROP {
  // drag and drop mean that every item is marked, not just some; single items are marked in the
  // vectors alone. Once all three flags are set, no further handler can add anything.
  bool drag = false, drop = false, window = false;
  std::vector<uint8_t> drag_items, drop_items;
  bool done() const { return drag && drop && window; }
  void all(bool is_drag) {
    std::vector<uint8_t>& v = is_drag ? drag_items : drop_items;
    std::fill(v.begin(), v.end(), 1);
    (is_drag ? drag : drop) = true;
  }
};

void own_handlers_mark(const TASK_SPEC& spec, int32_t form, DRAG_DROP& m) {
  for (const TASK_SPEC_HANDLER& h : spec.handlers) {
    if (m.done()) return;
    if (h.kind != 'I' || (h.internal != EVENT_DRAG && h.internal != EVENT_DROP)) continue;
    const bool is_drag = h.internal == EVENT_DRAG;
    // A handler bound to neither control nor form covers all items, and for a drop the window as
    // well.
    if (h.control == 0 && h.form == 0) {
      m.all(is_drag);
      if (!is_drag) m.window = true;
    } else if (!is_drag && h.form == HANDLER_FORM_WINDOW) {
      m.window = true;
    } else if (h.form == form && h.control >= 1) {
      // Control numbers are 1-based and count only for the form shown. One beyond the item count
      // is ignored.
      std::vector<uint8_t>& v = is_drag ? m.drag_items : m.drop_items;
      if (h.control <= static_cast<int32_t>(v.size())) v[static_cast<size_t>(h.control - 1)] = 1;
    }
  }
}

void enclosing_handlers_mark(const TASK_SPEC& spec, DRAG_DROP& m) {
  for (const TASK_SPEC_HANDLER& h : spec.handlers) {
    if (m.drag && m.drop) return;
    // From an enclosing task, only handlers of scope S without control or form apply, so they mark
    // all items or none. The window mark is not touched here.
    if (h.kind != 'I' || h.scope != 'S' || h.control != 0 || h.form != 0) continue;
    if (h.internal == EVENT_DRAG && !m.drag) m.all(true);
    if (h.internal == EVENT_DROP && !m.drop) m.all(false);
  }
}

}  // namespace

void ctrl_props_online(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  const TASK_SPEC_FORM* f = shown_form(rt);
  if (!inst || !f || !f->dsp || inst->spec->kind != 'O') return;
  const TASK_SPEC_FORM& form = *f;
  // An instance without later state has no row controls.
  const ROW_CTRLS no_rows;
  const ROW_CTRLS& rows = inst->ext ? inst->ext->rows : no_rows;
  const int32_t n = static_cast<int32_t>(form.item_list.size());
  // The display items, the item list and the row positions are indexed in parallel below, so their
  // counts must agree. An instance without row controls passes only with an empty form, where just
  // the window's drop setting is made.
  if (n != form.dsp->dit_count() || rows.position.size() != form.item_list.size()) return;
  const TASK_WINDOW_SERVICES& w = task_window_services();

  // 1: the marks from the handlers of the task, then of the enclosing tasks.
  DRAG_DROP m;
  m.drag_items.assign(static_cast<size_t>(n), 0);
  m.drop_items.assign(static_cast<size_t>(n), 0);
  own_handlers_mark(*inst->spec, inst->form, m);
  // Walks from the nearest enclosing task outwards: at depth 4 the indexes are 2, 1 and 0. It ends
  // early once both item marks are complete.
  for (int32_t level = tree.depth() - 1; level >= 1 && !(m.drag && m.drop); --level) {
    RT_TASK* up = tree.rt_task_at(level - 1);
    if (up && up != &rt && up->inst) enclosing_handlers_mark(*task_inst_of(up)->spec, m);
  }
  // 2: the window's drop enabling.
  DSP* dsp = form.dsp;
  // The property is evaluated only when a handler marked the window, so its expression does not
  // run for a window nothing can be dropped on.
  const bool win_drop = m.window && prop_yes(ctx, dsp_prop_expr(dsp, PROP_TYPE_ALLOW_DROPPING),
                                             dsp_prop_value(dsp, PROP_TYPE_ALLOW_DROPPING));
  if (w.win_prop_set) w.win_prop_set(ctx, &rt, WIN_PROP_DROP, win_drop ? 1 : 0);
  // 3: every item's drag and drop enabling, on every row of a table item.
  for (int32_t i = 0; i < n; ++i) {
    DIT* d = dsp->item(i);
    // As for the window, both a handler and the property are needed; the expression is evaluated
    // once per item and its result used for all rows.
    const int32_t drag = m.drag_items[static_cast<size_t>(i)] &&
                         prop_yes(ctx, dit_allow_dragging_expr(d), dit_allow_dragging(d));
    const int32_t drop = m.drop_items[static_cast<size_t>(i)] &&
                         prop_yes(ctx, dit_allow_dropping_expr(d), dit_allow_dropping(d));
    const int32_t row_count = rows.position[static_cast<size_t>(i)] ? rt.rows_on_screen : 1;
    for (int32_t r = 0; r < row_count; ++r) {
      const int32_t c = rows.at(i + 1, r);
      if (!c) continue;
      prop_set(ctx, c, CTRL_PROP_DRAG, drag);
      prop_set(ctx, c, CTRL_PROP_DROP, drop);
    }
  }
  // 5: a tree form's tree items show their image-file expression's text.
  if (!form.tree_form) return;
  for (int32_t i = 0; i < n; ++i) {
    DIT* d = dsp->item(i);
    const int32_t e = d->model_type() == MODEL_CTRL_GUI0_TREE ? dit_image_filename_expr(d) : 0;
    std::string text;
    if (!e || !task_eval_text(ctx, e, &text)) continue;
    // The cut comes before the trimming, so blanks left at the cut end are removed too.
    if (text.size() > 261) text.resize(261);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    const int32_t c = rows.at(i + 1, 0);
    if (c && w.ctrl_text_set) w.ctrl_text_set(ctx, c, CTRL_PROP_TEXT, text.c_str());
  }
}

// Returns the row count now in force: old_rows when the request is refused, otherwise new_rows.
int32_t table_rows_resize(GCTX* ctx, RT_TASK& rt, int32_t new_rows, int32_t old_rows) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || new_rows < 0) return old_rows;
  // A form whose controls ctrls_build made resizes its row control table.
  if (row_ctrls_resize(ctx, rt, new_rows, old_rows)) return new_rows;
  const TASK_SPEC& spec = *inst->spec;
  if (inst->form < 1 || inst->form > static_cast<int32_t>(spec.forms.size())) return old_rows;
  const TASK_SPEC_FORM& form = spec.forms[static_cast<size_t>(inst->form - 1)];
  if (new_rows > old_rows && task_window_services().row_ctrl_create) {
    // These services take 1-based rows, unlike the row control table, where rows start at 0.
    for (int32_t row = old_rows + 1; row <= new_rows; ++row) {
      // Items are numbered over those that are not table columns, as the
      // controls of the first rows were.
      int32_t number = 0;
      for (size_t i = 0; i < form.item_in_table.size(); ++i) {
        if (!form.item_in_table[i]) {
          ++number;
          continue;
        }
        // Items in the table do not advance the number. With flags 0, 1, 1, 0 both table items are
        // passed 2, as ctrl_item_number gives for a form without an item list.
        task_window_services().row_ctrl_create(ctx, &rt, row, static_cast<int32_t>(i + 1), number + 1);
      }
    }
  } else if (new_rows < old_rows && task_window_services().row_ctrls_remove) {
    // Rows are removed from the bottom up, so the numbers of those still to go stay valid.
    for (int32_t row = old_rows; row > new_rows; --row) task_window_services().row_ctrls_remove(ctx, &rt, row);
  }
  // Recorded even when no row service is installed, so the task's count follows the request.
  rt.rows_on_screen = new_rows;
  return new_rows;
}
