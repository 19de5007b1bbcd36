// A scriptable stand-in for the screens of an online task: the control
// input takes its events from a script (each step may first check the
// task's state and type a value), the rows, the current row, the scroll
// bar, the questions and the modes shown are logged. One at a time; it
// installs its loop services for its lifetime. Its tree control keeps the
// items of a tree form (their nodes, order and open state), and logs the
// tree moves asked of it. Everything else the loop does is the runtime's
// own: a message reaches the task's context's message sink, whose status
// line (the frame's) is recorded; a constant file gives
// each message number the text "#<number>" (with the event rig's action
// table, when a rig runs), so that the numbers shown are read back from
// the lines.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "rt/loop/online.h"
#include "support/const_texts_file.h"
#include "support/event_rig.h"

class FAKE_SCREEN {
 public:
  struct STEP {
    uint16_t code = 0;
    // Runs when the control input is reached, before the event: the test's
    // checks of what the previous events did.
    std::function<void(ONLINE_TASK&)> check;
    // Types into the field (the view's buffers); the input reports a change.
    std::function<void(ONLINE_TASK&, int32_t field)> type;
    int32_t row = 0, control = -1;  // a click's row and form control
    int32_t word = 0;               // the event's word 2 (267: the new row count)
    uint8_t ch = 0;                 // event 1: the typed character
    int32_t word4 = 0;              // the event's word 4 (268: 1 descending)
  };

  static inline FAKE_SCREEN* instance = nullptr;

  std::deque<STEP> script;
  std::vector<std::string> rows;     // what each screen row shows ("" empty)
  int32_t current_row = 0;
  // The numbers of the messages the status line showed (-1: a line of
  // another form).
  std::vector<int32_t> messages;
  std::deque<char> answers;          // the answers to the questions, in turn
  std::vector<int32_t> questions;
  std::vector<char> modes;
  std::vector<int32_t> inputs;       // the field of every control input
  int32_t scroll_position = 0, scroll_range = 0;
  // The table's marks (position keys, in mark order), the event the user
  // applied to them (code 0: none) and the controls' internal actions.
  std::vector<std::vector<uint8_t>> marked;
  EVENT_REC mark_event{};
  std::map<int32_t, int32_t> control_actions;
  // Controls whose action property is another descriptor ('S', 'U'), the
  // raw input the user applied to the marks, the marking control's own
  // arguments (kind 'N' none), the in-use display as it was switched and
  // the drags ended.
  std::map<int32_t, TriggerClass> control_descs;
  INPUT_REC mark_input{};
  TriggerClass mark_args = none_desc();
  std::vector<bool> in_use;
  int32_t drag_ends = 0;
  static TriggerClass none_desc() {
    TriggerClass d;
    d.reset('N');
    return d;
  }
  // The window control under the mouse (-1 none: its row and control make
  // the click) and the controls' type codes.
  int32_t mouse_row = 0, mouse_control = -1;
  std::map<int32_t, int32_t> control_types;
  // What a row shows of the view's current record.
  std::function<std::string(ONLINE_TASK&)> row_text = [](ONLINE_TASK&) { return std::string("?"); };

  // The tree control: per item its node (owned), parent, children in
  // order and open state; the top items; the selected item.
  struct ITEM {
    TREE_NODE* node = nullptr;
    TREE_ITEM parent = 0;
    std::vector<TREE_ITEM> children;
    bool open = false;
    bool has_children = true;
  };
  std::map<TREE_ITEM, ITEM> items;
  std::vector<TREE_ITEM> top;
  TREE_ITEM selected = 0;
  TREE_ITEM next_item = 1;
  int32_t tree_window = 0;
  int32_t freezes = 0;             // freeze minus thaw
  std::vector<char> moves;         // the tree moves asked for

  std::vector<TREE_ITEM>& siblings(TREE_ITEM item) {
    const TREE_ITEM p = items.count(item) ? items[item].parent : 0;
    return p ? items[p].children : top;
  }
  std::vector<TREE_ITEM>& children_of(TREE_ITEM item) { return item ? items[item].children : top; }
  // The items a user sees, in order: each open item's children below it.
  std::vector<TREE_ITEM> visible() {
    std::vector<TREE_ITEM> out;
    std::function<void(const std::vector<TREE_ITEM>&)> walk = [&](const std::vector<TREE_ITEM>& v) {
      for (TREE_ITEM i : v) {
        out.push_back(i);
        if (items[i].open) walk(items[i].children);
      }
    };
    walk(top);
    return out;
  }
  int32_t subtree(TREE_ITEM item) {
    int32_t n = 0;
    for (TREE_ITEM c : items[item].children) n += 1 + subtree(c);
    return n;
  }
  void erase(TREE_ITEM item) {
    for (TREE_ITEM c : std::vector<TREE_ITEM>(items[item].children)) erase(c);
    if (selected == item) selected = 0;
    tree_node_free(items[item].node);
    items.erase(item);
  }
  void tree_select_post(ONLINE_TASK& t, TREE_ITEM item) {
    if (!item) return;
    selected = item;
    EVENT_REC e{};
    event_rec_set(e, 381);
    e.target = tree_window;
    e.w(2) = item;
    if (t.events) t.events->event_post(e, 0, false, 0);
  }

  explicit FAKE_SCREEN(int32_t rows_per_page) : rows(static_cast<std::size_t>(rows_per_page)) {
    instance = this;
    texts_ = std::make_unique<CONST_TEXTS_FILE>();
    for (int32_t n = 1; n < MESSAGE_TEXTS; ++n) {
      std::string text(1, '#');
      text += std::to_string(n);
      texts_->set(n, text);
    }
    texts_load();
    saved_events_ = startup_window_services();
    STARTUP_WINDOW_SERVICES es = saved_events_;
    es.status_line_show = [](GCTX* ctx, const char* text, int32_t length, int32_t option, bool special) {
      const std::string line(text, static_cast<std::size_t>(length));
      char* end = nullptr;
      const long n = line.size() > 1 && line[0] == '#' ? std::strtol(line.c_str() + 1, &end, 10) : -1;
      instance->messages.push_back(end && *end == 0 ? static_cast<int32_t>(n) : -1);
      if (instance->saved_events_.status_line_show)
        instance->saved_events_.status_line_show(ctx, text, length, option, special);
    };
    startup_window_services_set(es);
    LOOP_SCREENS_SERVICES sc;
    LOOP_WINDOW_SERVICES w;
    sc.row_paint = [](ONLINE_TASK& t, int32_t row) {
      FAKE_SCREEN& f = *instance;
      if (row < 1 || row > static_cast<int32_t>(f.rows.size())) return;
      const bool empty = row <= static_cast<int32_t>(t.row_keys.size()) && t.row_keys[static_cast<std::size_t>(row - 1)].is_null;
      f.rows[static_cast<std::size_t>(row - 1)] = empty && t.mode == 'C' ? "*" : f.row_text(t);
    };
    sc.rows_clear = [](ONLINE_TASK&, int32_t row) {
      for (int32_t r = row; r <= static_cast<int32_t>(instance->rows.size()); ++r) instance->rows[static_cast<std::size_t>(r - 1)].clear();
    };
    sc.rows_scroll = [](ONLINE_TASK&, int32_t row, int32_t n) {
      std::vector<std::string>& v = instance->rows;
      const int32_t size = static_cast<int32_t>(v.size());
      std::vector<std::string> was = v;
      for (int32_t r = row; r <= size; ++r) {
        const int32_t from = r - n;
        v[static_cast<std::size_t>(r - 1)] = from >= row && from <= size ? was[static_cast<std::size_t>(from - 1)] : std::string();
      }
    };
    sc.row_current = [](ONLINE_TASK&, int32_t row) { instance->current_row = row; };
    w.scroll_bar = [](ONLINE_TASK&, int32_t p, int32_t r) {
      instance->scroll_position = p;
      instance->scroll_range = r;
    };
    w.mode_show = [](ONLINE_TASK&, char m) { instance->modes.push_back(m); };
    sc.control_input = [](ONLINE_TASK& t, int32_t field, char) {
      FAKE_SCREEN& f = *instance;
      f.inputs.push_back(field);
      if (t.events->queue_count() > 0 && t.events->event_get(0, 1, 1) == 1) return false;
      if (f.script.empty()) {
        event_rec_set(t.events->current, 14);
        return false;
      }
      STEP st = f.script.front();
      f.script.pop_front();
      if (st.check) st.check(t);
      bool changed = false;
      if (st.type) {
        st.type(t, field);
        changed = true;
      }
      event_rec_set(t.events->current, st.code);
      t.events->current.ch = st.ch;
      t.events->current.w(2) = st.code == 242 ? st.row : st.word;
      t.events->current.w(3) = st.control;
      t.events->current.w(4) = st.word4;
      return changed;
    };
    sc.click_find = [](ONLINE_TASK&, const EVENT_REC& e, int32_t* row, int32_t* control) {
      if (e.w(3) < 0) return false;
      *row = e.w(2);
      *control = e.w(3);
      return true;
    };
    w.mouse_click = [](ONLINE_TASK&, EVENT_REC* e) {
      if (instance->mouse_control < 0) return false;
      event_rec_set(*e, 242);
      e->w(2) = instance->mouse_row;
      e->w(3) = instance->mouse_control;
      return true;
    };
    w.control_type = [](ONLINE_TASK&, int32_t control) {
      auto it = instance->control_types.find(control);
      return it == instance->control_types.end() ? int32_t{0} : it->second;
    };
    w.ask = [](ONLINE_TASK&, int32_t n, int32_t) {
      FAKE_SCREEN& f = *instance;
      f.questions.push_back(n);
      if (f.answers.empty()) return ASK_NO;
      const char a = f.answers.front();
      f.answers.pop_front();
      return a;
    };
    w.marks_list = [](ONLINE_TASK&, std::vector<VAL_BUF>* keys) {
      for (const std::vector<uint8_t>& m : instance->marked) {
        VAL_BUF k{};
        VAL_BUF::setup(&k, static_cast<uint32_t>(m.size()));
        std::copy(m.begin(), m.end(), k.data());
        k.is_null = 0;
        keys->push_back(k);
      }
    };
    w.mark_set = [](ONLINE_TASK&, const VAL_BUF& key, bool on) {
      std::vector<std::vector<uint8_t>>& m = instance->marked;
      const std::vector<uint8_t> k(key.data(), key.data() + key.size);
      std::erase(m, k);
      if (on) m.push_back(k);
    };
    w.marks_clear = [](ONLINE_TASK&) { instance->marked.clear(); };
    w.marks_event = [](ONLINE_TASK&, EVENT_REC* e) {
      if (!instance->mark_event.code) return false;
      *e = instance->mark_event;
      return true;
    };
    w.control_action = [](ONLINE_TASK&, int32_t control, TriggerClass* action) {
      auto d = instance->control_descs.find(control);
      if (d != instance->control_descs.end()) {
        *action = d->second;
        return true;
      }
      auto it = instance->control_actions.find(control);
      if (it == instance->control_actions.end()) return false;
      action->reset('I');
      action->internal_code = static_cast<uint16_t>(it->second);
      return true;
    };
    w.marks_input = [](ONLINE_TASK&, INPUT_REC* input) {
      *input = instance->mark_input;
      return true;
    };
    w.marks_args = [](ONLINE_TASK&, TriggerClass* args) {
      *args = instance->mark_args;
      return true;
    };
    w.marks_in_use = [](ONLINE_TASK&, bool on) { instance->in_use.push_back(on); };
    w.drag_end = [](ONLINE_TASK&) { ++instance->drag_ends; };
    w.tree_current = [](ONLINE_TASK&) { return instance->selected; };
    w.tree_select = [](ONLINE_TASK&, TREE_ITEM item, int32_t) {
      if (instance->items.count(item)) instance->selected = item;
    };
    w.tree_expand = [](ONLINE_TASK&, TREE_ITEM item, bool open) {
      if (instance->items.count(item)) instance->items[item].open = open;
    };
    w.tree_node = [](ONLINE_TASK&, TREE_ITEM item) -> TREE_NODE* {
      auto it = instance->items.find(item);
      return it == instance->items.end() ? nullptr : it->second.node;
    };
    w.tree_link = [](ONLINE_TASK&, TREE_ITEM item, char which) -> TREE_ITEM {
      FAKE_SCREEN& f = *instance;
      if (which == 'R') return f.top.empty() ? 0 : f.top.front();
      if (!f.items.count(item)) return 0;
      if (which == 'P') return f.items[item].parent;
      if (which == 'C') return f.items[item].children.empty() ? 0 : f.items[item].children.front();
      std::vector<TREE_ITEM>& v = f.siblings(item);
      auto it = std::find(v.begin(), v.end(), item);
      return it == v.end() || it + 1 == v.end() ? 0 : *(it + 1);
    };
    w.tree_insert = [](ONLINE_TASK&, TREE_ITEM parent, TREE_ITEM after, TREE_NODE* node) -> TREE_ITEM {
      FAKE_SCREEN& f = *instance;
      if (parent && !f.items.count(parent)) {
        tree_node_free(node);
        return 0;
      }
      const TREE_ITEM id = f.next_item++;
      f.items[id].node = node;
      f.items[id].parent = parent;
      std::vector<TREE_ITEM>& v = f.children_of(parent);
      auto it = after ? std::find(v.begin(), v.end(), after) : v.end();
      v.insert(it == v.end() ? (after ? v.end() : v.begin()) : it + 1, id);
      return id;
    };
    w.tree_has_children = [](ONLINE_TASK&, TREE_ITEM item, bool has) {
      if (instance->items.count(item)) instance->items[item].has_children = has;
    };
    w.tree_delete = [](ONLINE_TASK&, TREE_ITEM item) -> TREE_ITEM {
      FAKE_SCREEN& f = *instance;
      if (!f.items.count(item)) return 0;
      std::vector<TREE_ITEM>& v = f.siblings(item);
      const TREE_ITEM parent = f.items[item].parent;
      auto it = std::find(v.begin(), v.end(), item);
      TREE_ITEM next = it + 1 != v.end() ? *(it + 1) : it != v.begin() ? *(it - 1) : parent;
      v.erase(it);
      const bool was_selected = f.selected == item;
      f.erase(item);
      if (was_selected || !f.items.count(f.selected)) f.selected = next;
      return next;
    };
    w.tree_sort = [](ONLINE_TASK&, TREE_ITEM parent, int (*cmp)(const TREE_NODE*, const TREE_NODE*, const void*),
                     const void* arg) {
      FAKE_SCREEN& f = *instance;
      std::vector<TREE_ITEM>& v = f.children_of(parent);
      std::stable_sort(v.begin(), v.end(), [&](TREE_ITEM a, TREE_ITEM b) { return cmp(f.items[a].node, f.items[b].node, arg) < 0; });
    };
    w.tree_reset = [](ONLINE_TASK&) { instance->selected = 0; };
    w.tree_subtree_size = [](ONLINE_TASK&, TREE_ITEM item) { return instance->items.count(item) ? instance->subtree(item) : 0; };
    w.tree_freeze = [](ONLINE_TASK&, bool on) { instance->freezes += on ? 1 : -1; };
    w.tree_move = [](ONLINE_TASK& t, char move) {
      FAKE_SCREEN& f = *instance;
      f.moves.push_back(move);
      const std::vector<TREE_ITEM> vis = f.visible();
      if (vis.empty()) return;
      const auto at = std::find(vis.begin(), vis.end(), f.selected);
      const int64_t i = at == vis.end() ? 0 : at - vis.begin(), n = static_cast<int64_t>(vis.size());
      const int64_t page = static_cast<int64_t>(f.rows.size());
      TREE_ITEM to = 0;
      const TREE_ITEM cur = f.selected;
      switch (move) {
        case 'U': to = vis[static_cast<std::size_t>(std::max<int64_t>(i - 1, 0))]; break;
        case 'D': to = vis[static_cast<std::size_t>(std::min(i + 1, n - 1))]; break;
        case 'u': to = vis[static_cast<std::size_t>(std::max<int64_t>(i - page, 0))]; break;
        case 'd': to = vis[static_cast<std::size_t>(std::min(i + page, n - 1))]; break;
        case 'F': to = vis.front(); break;
        case 'L': to = vis.back(); break;
        case 'P': to = cur ? f.items[cur].parent : 0; break;
        case 'C': to = cur && !f.items[cur].children.empty() ? f.items[cur].children.front() : 0; break;
        case 'p':
        case 'n': {
          if (!cur) break;
          std::vector<TREE_ITEM>& v = f.siblings(cur);
          auto it = std::find(v.begin(), v.end(), cur);
          if (move == 'p' && it != v.begin()) to = *(it - 1);
          if (move == 'n' && it + 1 != v.end()) to = *(it + 1);
          break;
        }
        default: break;
      }
      if (to && to != cur) f.tree_select_post(t, to);
    };
    saved_screens_ = loop_screens_services_set(sc);
    saved_window_ = loop_window_services_set(w);
  }
  ~FAKE_SCREEN() {
    for (TREE_ITEM i : std::vector<TREE_ITEM>(top)) erase(i);
    loop_window_services_set(saved_window_);
    loop_screens_services_set(saved_screens_);
    startup_window_services_set(saved_events_);
    // The rig's own constant file back in place of the texts.
    texts_.reset();
    if (EVENT_RIG::instance) {
      GCTX_USE bound(EVENT_RIG::instance->gctx());
      EVENT_RIG::instance->actions_load();
    }
    instance = nullptr;
  }
  FAKE_SCREEN(const FAKE_SCREEN&) = delete;
  FAKE_SCREEN& operator=(const FAKE_SCREEN&) = delete;

  FAKE_SCREEN& then(uint16_t code, std::function<void(ONLINE_TASK&)> check = nullptr) {
    STEP s;
    s.code = code;
    s.check = std::move(check);
    script.push_back(std::move(s));
    return *this;
  }
  FAKE_SCREEN& step(STEP s) {
    script.push_back(std::move(s));
    return *this;
  }

 private:
  // The texts loaded on the rig's context (another context of the test's
  // may be current), with the rig's action table.
  void texts_load() {
    std::unique_ptr<GCTX_USE> bound;
    if (EVENT_RIG::instance) {
      bound = std::make_unique<GCTX_USE>(EVENT_RIG::instance->gctx());
      texts_->actions(EVENT_RIG::instance->action_table);
    }
    if (!texts_->load()) ADD_FAILURE() << "the message texts did not load";
  }
  static constexpr int32_t MESSAGE_TEXTS = 4000;
  LOOP_SCREENS_SERVICES saved_screens_;
  LOOP_WINDOW_SERVICES saved_window_;
  STARTUP_WINDOW_SERVICES saved_events_;
  std::unique_ptr<CONST_TEXTS_FILE> texts_;
};
