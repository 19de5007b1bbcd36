/*
 * Turns key input into actions and prepares the action picker's lists. A rebuild makes a new
 * immutable map with its index and swaps it in under a lock, while readers hold a shared pointer
 * to the map they started with. Translation walks the enable tables from the current level down
 * and tests each listed action's key-map entries through the index. The picker takes its
 * candidates from the same map and combines them with the static rows and categories below.
 */
#include "rt/event/key_map.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "rt/event/event_ctx.h"
#include "settings/kbdmap.h"

namespace {

// The event manager's copy of the compiled map and its index.
struct KEY_MAP {
  std::vector<KBDMAP_ENTRY> entries;
  // Position 0 means either the very first entry or no entry at all, so a reader must check that
  // the entry found there carries the action it looked for.
  uint16_t first[ACTION_COUNT] = {};
};

// Guards only the pointer below. The map it points to is never changed once published, so reading
// it needs no lock.
std::mutex g_map_lock;
std::shared_ptr<const KEY_MAP> g_map = std::make_shared<const KEY_MAP>();

// The returned pointer keeps its map alive even if a rebuild replaces the global one meanwhile.
// Take it once per operation, so that the entries and the index come from the same build.
std::shared_ptr<const KEY_MAP> key_map() {
  std::lock_guard<std::mutex> g(g_map_lock);
  return g_map;
}

// Each category owns one bit, and a row's category mask is a sum of them: 35 is 1 + 2 + 32, which
// puts the action in the first, second and sixth categories.
constexpr PICKER_CATEGORY CATEGORIES[PICKER_CATEGORIES] = {
    {1, 2846}, {2, 2847}, {4, 2848}, {8, 2849}, {16, 2850}, {32, 2851}, {64, 2852}, {128, 2853}, {256, 2854},
};

// The rows are not sorted by action number (346 stands between 65 and 66), so they are searched
// from the start and not by bisection.
constexpr PICKER_ROW ROWS[] = {
    {174, 257, 3502}, {3, 257, 3502}, {4, 11, 3627}, {5, 11, 3623}, {6, 67, 3629}, {7, 67, 3630},
    {8, 257, 3502}, {9, 7, 3511}, {10, 7, 3574}, {11, 3, 3555}, {13, 35, 3536}, {14, 55, 3586},
    {15, 35, 3569}, {16, 257, 3502}, {17, 257, 3502}, {18, 7, 3523}, {19, 257, 3502}, {22, 257, 3502},
    {23, 275, 3634}, {24, 275, 3537}, {25, 257, 3736}, {26, 257, 3502}, {27, 19, 3716}, {28, 23, 3587},
    {30, 43, 3639}, {31, 43, 3552}, {32, 43, 3691}, {33, 43, 3524}, {34, 39, 3778}, {35, 11, 3774},
    {36, 43, 3567}, {37, 43, 3550}, {39, 257, 3502}, {40, 257, 3502}, {41, 257, 3502}, {42, 257, 3710},
    {43, 7, 3676}, {44, 7, 3649}, {45, 7, 3682}, {46, 7, 3658}, {47, 7, 3683}, {48, 7, 3659}, {49, 7, 3678},
    {50, 7, 3651}, {51, 7, 3679}, {52, 7, 3653}, {53, 7, 3513}, {54, 7, 3576}, {55, 7, 3515}, {56, 7, 3577},
    {57, 7, 3512}, {58, 7, 3575}, {59, 3, 3564}, {60, 3, 3565}, {61, 7, 3514}, {62, 7, 3677}, {63, 7, 3650},
    {64, 7, 3680}, {65, 7, 3655}, {346, 257, 3502}, {66, 7, 3681}, {67, 7, 3657}, {68, 7, 3516},
    {69, 7, 3578}, {70, 7, 3517}, {71, 7, 3579}, {72, 7, 3518}, {73, 7, 3580}, {77, 11, 3571},
    {78, 257, 3581}, {79, 257, 3502}, {80, 257, 3713}, {81, 257, 3557}, {82, 257, 3621}, {83, 257, 3686},
    {86, 257, 3502}, {88, 257, 3733}, {89, 257, 3502}, {90, 257, 3502}, {91, 257, 3764}, {93, 257, 3502},
    {97, 257, 3502}, {98, 257, 3502}, {99, 257, 3502}, {100, 257, 3502}, {101, 257, 3502}, {103, 257, 7150},
    {104, 257, 7149}, {105, 257, 3502}, {106, 257, 3502}, {107, 257, 3502}, {108, 257, 3502},
    {109, 257, 3502}, {110, 257, 3502}, {111, 257, 3502}, {112, 289, 3502}, {113, 11, 3626},
    {114, 257, 3502}, {115, 257, 3502}, {116, 257, 3502}, {117, 257, 3502}, {118, 257, 3502},
    {119, 257, 3502}, {120, 257, 3502}, {121, 11, 3624}, {122, 35, 3616}, {123, 35, 3692}, {124, 35, 3770},
    {125, 35, 3721}, {126, 35, 3695}, {128, 257, 3533}, {129, 257, 3534}, {130, 257, 3563}, {131, 35, 3595},
    {132, 35, 3735}, {133, 1, 3502}, {134, 257, 3502}, {135, 257, 3502}, {136, 257, 3502}, {137, 257, 3502},
    {138, 257, 3502}, {352, 257, 3502}, {353, 257, 3502}, {354, 257, 3502}, {355, 257, 3502},
    {356, 257, 3502}, {357, 257, 3502}, {358, 257, 3502}, {359, 257, 3502}, {139, 257, 3502},
    {140, 257, 3502}, {141, 257, 3502}, {142, 257, 3502}, {143, 257, 3502}, {144, 257, 3502},
    {145, 257, 3502}, {146, 257, 3502}, {147, 257, 3502}, {148, 257, 3502}, {153, 257, 3502},
    {154, 257, 3502}, {155, 257, 3603}, {156, 35, 3601}, {157, 19, 3501}, {161, 257, 3502}, {162, 257, 3685},
    {165, 35, 3617}, {166, 257, 3502}, {167, 257, 3502}, {168, 257, 3502}, {173, 257, 3507},
    {176, 257, 3502}, {180, 11, 3739}, {181, 257, 3502}, {182, 257, 3502}, {183, 257, 3502},
    {185, 257, 3622}, {187, 257, 3502}, {189, 289, 3502}, {191, 257, 3502}, {192, 257, 3709},
    {193, 257, 3502}, {194, 257, 3502}, {195, 257, 3502}, {196, 257, 3763}, {197, 257, 3502},
    {198, 257, 3502}, {199, 257, 3560}, {200, 257, 3502}, {201, 257, 3502}, {202, 257, 3502},
    {203, 257, 3502}, {204, 257, 3502}, {205, 257, 3502}, {206, 257, 3502}, {207, 257, 3502},
    {208, 257, 3502}, {209, 11, 3715}, {254, 257, 3606}, {211, 257, 3684}, {212, 257, 3660},
    {213, 257, 3502}, {214, 257, 3502}, {215, 257, 3502}, {216, 257, 3502}, {219, 131, 3742},
    {220, 131, 3742}, {221, 131, 3742}, {222, 131, 3742}, {223, 131, 3742}, {224, 131, 3742},
    {225, 131, 3742}, {226, 131, 3742}, {227, 131, 3742}, {228, 131, 3742}, {229, 131, 3742},
    {230, 131, 3742}, {231, 131, 3742}, {232, 131, 3742}, {233, 131, 3742}, {234, 131, 3742},
    {235, 131, 3742}, {236, 131, 3742}, {237, 131, 3742}, {238, 131, 3742}, {239, 11, 3547}, {240, 11, 3669},
    {241, 257, 3593}, {242, 39, 3544}, {243, 257, 3668}, {244, 257, 3667}, {245, 35, 3775}, {246, 11, 3609},
    {247, 257, 3671}, {253, 257, 3741}, {248, 257, 3502}, {249, 35, 3777}, {250, 35, 3776}, {251, 257, 3614},
    {406, 257, 3502}, {252, 257, 3502}, {255, 257, 3502}, {256, 257, 3502}, {257, 257, 3502},
    {258, 257, 3502}, {259, 257, 3502}, {260, 257, 3502}, {261, 257, 3502}, {262, 257, 3502},
    {263, 257, 3502}, {388, 257, 3502}, {264, 257, 3502}, {389, 257, 3502}, {265, 257, 3502},
    {266, 257, 3502}, {269, 257, 3502}, {270, 257, 3714}, {342, 257, 3502}, {271, 257, 3502},
    {272, 257, 3502}, {343, 257, 3502}, {273, 257, 3502}, {274, 257, 3502}, {330, 257, 3502},
    {276, 257, 3502}, {277, 257, 3502}, {278, 257, 3502}, {286, 257, 3711}, {287, 257, 3640},
    {288, 257, 3502}, {291, 257, 3502}, {293, 43, 3694}, {294, 35, 3708}, {295, 35, 3771}, {393, 35, 6503},
    {297, 257, 3502}, {298, 257, 3502}, {299, 257, 3502}, {300, 257, 3502}, {301, 39, 3559}, {302, 7, 3535},
    {303, 7, 3641}, {304, 7, 3642}, {305, 257, 3502}, {403, 257, 3502}, {350, 257, 3502}, {306, 257, 3502},
    {307, 257, 3502}, {309, 257, 3502}, {311, 257, 3502}, {313, 67, 3631}, {314, 67, 3656}, {315, 67, 3675},
    {316, 67, 3674}, {317, 67, 3654}, {318, 67, 3652}, {319, 67, 3673}, {320, 11, 3628}, {321, 11, 3625},
    {323, 257, 3502}, {324, 257, 3502}, {361, 257, 3502}, {362, 257, 3502}, {363, 257, 3502},
    {364, 257, 3502}, {279, 257, 3502}, {351, 257, 3502}, {332, 257, 3502}, {327, 257, 7227},
    {335, 257, 3502}, {334, 257, 3502}, {345, 257, 3502}, {347, 257, 3502}, {348, 257, 3502},
    {349, 257, 3502}, {360, 257, 3502}, {373, 257, 3502}, {284, 257, 3502}, {374, 259, 6509},
    {375, 257, 3502}, {376, 257, 3502}, {92, 257, 3502}, {405, 257, 3502}, {409, 35, 7105}, {410, 35, 7106},
    {377, 3, 0}, {395, 67, 6601}, {396, 67, 6600}, {397, 67, 6502}, {398, 67, 6602}, {399, 67, 6501},
    {378, 3, 7127}, {379, 3, 7128}, {380, 3, 7136}, {381, 3, 7137}, {382, 11, 7129}, {383, 7, 7141},
    {384, 7, 7138}, {385, 7, 7139}, {386, 7, 7140}, {87, 3, 3502}, {188, 3, 3502}, {160, 3, 3502},
    {371, 257, 7231}, {420, 3, 7132},
};
static_assert(sizeof ROWS / sizeof ROWS[0] == 325, "325 action rows");

// Serves both as the buffer size for names and as the number of bytes compared when sorting, so
// the two must stay equal.
constexpr int32_t NAME_WIDTH = 18;

}  // namespace

// ---- the key index ----------------------------------------------------------------

void key_index_build() {
  // Built completely before the lock is taken, so readers keep using the old map and never see a
  // half-filled one.
  auto map = std::make_shared<KEY_MAP>();
  map->entries = kbdmap_entries();
  bool seen[ACTION_COUNT] = {};
  // Index positions are 16 bits wide, so only the first 65536 entries (positions 0 to 65535) are
  // indexed. Later ones stay in the list, where the index cannot point to them directly.
  const std::size_t n = std::min<std::size_t>(map->entries.size(), UINT16_MAX + 1u);
  for (std::size_t p = 0; p < n; ++p) {
    const uint16_t a = map->entries[p].action;
    // Only the first position of an action is kept. key_lookup reads on from there while the
    // action stays the same, so an action's entries must stand next to each other to be found.
    if (a >= ACTION_COUNT || seen[a]) continue;
    seen[a] = true;
    map->first[a] = static_cast<uint16_t>(p);
  }
  std::lock_guard<std::mutex> g(g_map_lock);
  g_map = std::move(map);
}

void key_index_hook_install() {
  // The current table is read, changed in one entry and written back, which preserves the hooks
  // others have installed.
  KBDMAP_SERVICES services = kbdmap_services();
  services.key_index_build = key_index_build;
  kbdmap_services_set(services);
}

uint16_t key_index_of(uint16_t action) { return action < ACTION_COUNT ? key_map()->first[action] : 0; }

// ---- translation ------------------------------------------------------------------------

void EVENT_CTX::flags_set(uint32_t bits, bool on) {
  // Each condition has two bits: the low one means on, the one 16 places higher means off, and a
  // call sets one and clears the other. Turning on bit 4 sets 0x4 and clears 0x40000; turning it
  // off does the reverse. A key-map entry can thus demand that a condition be off, by naming the
  // high bit.
  const uint32_t low = bits & 0xFFFFu;
  if (on)
    key_cond_ = (key_cond_ | low) & ~(low << 16);
  else
    key_cond_ = (key_cond_ & ~low) | (low << 16);
}

// The winner of the level walk: the first action (current level first,
// each level's list from its head) with a fitting key-map entry; 0 when none.
uint16_t EVENT_CTX::key_lookup(const INPUT_REC& in) const {
  const std::shared_ptr<const KEY_MAP> map = key_map();
  const std::vector<KBDMAP_ENTRY>& entries = map->entries;
  for (int32_t l = current_level_; l >= 1; --l) {
    const ENABLE_TABLE* table = level_table(l);
    if (!table) continue;
    // Limits the steps through one level's list to ACTION_COUNT, so a list that loops back on
    // itself still ends.
    uint16_t guard = 0;
    for (uint16_t a = table->entry[0].next; a != 0 && a < ACTION_COUNT && guard < ACTION_COUNT;
         a = table->entry[a].next, ++guard) {
      // Below the current level, only the actions that lower_level_counts accepts take part.
      if (l != current_level_ && !lower_level_counts(a)) continue;
      // For an action without entries the index gives 0; unless entry 0 belongs to it, the loop
      // ends at once.
      for (std::size_t p = map->first[a]; p < entries.size() && entries[p].action == a; ++p) {
        const KBDMAP_ENTRY& e = entries[p];
        // Only the low byte of the entry's key is compared. The second test asks that every state
        // bit of the entry be set in key_cond_: states 0x5 fit conditions 0x7 but not 0x6, and
        // states 0 fit any.
        if ((e.key & 0xFF) == in.key && (e.states | key_cond_) == key_cond_) return a;
      }
    }
  }
  return 0;
}

void EVENT_CTX::key_to_action(const INPUT_REC& in) {
  // The toggle does not use up the key, which still goes through the menu and key-map steps below.
  if (in.key == KEY_INSERT_TOGGLE) insert_mode_set(insert_mode_ ? 0 : 1);
  const EVENT_WINDOW_SERVICES& s = event_window_services();
  int32_t entry = 0;
  int32_t type = 0;
  // Menu accelerators come before the key map, but only while modal_ is empty. Once one is found,
  // the key map is not consulted, whatever the entry's type.
  if (modal_.empty() && s.menu_accel_find && s.menu_accel_find(ctx_, in.key, &entry, &type)) {
    // Types 2 and 4 become an event with the entry number in word 6. Type 3 is raised directly and
    // leaves the current event's code to whatever the raise made of it. The input's words are
    // stored in every case.
    if (type == 2 || type == 4) {
      event_rec_set(current, EV_MENU_ACCEL);
      current.w(6) = entry;
    } else if (type == 3 && s.menu_entry_raise) {
      s.menu_entry_raise(ctx_, entry);
    }
    current.w(2) = in.w1;
    current.w(3) = in.w2;
    current.target = in.w3;
    return;
  }
  const uint16_t action = key_lookup(in);
  // Without a matching action the current event is left as it was, not cleared.
  if (action == 0) return;
  // Zeroes the whole record, so the words and the target have to be filled in afterwards.
  event_rec_set(current, action);
  current.w(2) = in.w1;
  current.w(3) = in.w2;
  current.target = in.w3;
}

int EVENT_CTX::key_maps_to(const INPUT_REC& in, uint16_t action) const {
  // key_lookup answers 0 for no match, so without the first test action 0 would seem to be mapped
  // to every unmapped key.
  return action != 0 && key_lookup(in) == action ? 1 : 0;
}

// ---- the action picker ----------------------------------------------------------------

const PICKER_CATEGORY* picker_categories() { return CATEGORIES; }

const PICKER_ROW* picker_rows(int32_t* count) {
  if (count) *count = static_cast<int32_t>(sizeof ROWS / sizeof ROWS[0]);
  return ROWS;
}

namespace {

const PICKER_ROW* first_row(uint16_t action) {
  for (const PICKER_ROW& r : ROWS)
    if (r.action == action) return &r;
  return nullptr;
}

}  // namespace

// The result 0 covers both an action without a row and a row whose description is 0, as for action
// 377.
int32_t ACTION_PICKER::description(uint16_t action) const {
  const PICKER_ROW* r = first_row(action);
  return r ? r->description : 0;
}

std::vector<uint16_t> picker_candidates() {
  const std::shared_ptr<const KEY_MAP> map = key_map();
  std::vector<uint16_t> out;
  bool taken[ACTION_COUNT] = {};
  char name[NAME_WIDTH];
  for (const KBDMAP_ENTRY& e : map->entries) {
    if (e.action >= ACTION_COUNT || taken[e.action]) continue;
    // Marked before the name is asked for, so an action without a name is looked up once and not
    // again for each further entry.
    taken[e.action] = true;
    if (action_name_get(e.action, name, NAME_WIDTH, 1) > 0) out.push_back(e.action);
  }
  return out;
}

ACTION_PICKER action_picker_build() {
  ACTION_PICKER picker;
  picker.categories = CATEGORIES;
  picker.candidates = picker_candidates();
  struct NAMED {
    uint16_t action;
    char name[NAME_WIDTH];
  };
  std::vector<NAMED> named;
  for (uint16_t a : picker.candidates) {
    // The name starts as all zeros because the sort compares its full width; stray bytes behind a
    // short name would otherwise affect the order.
    NAMED n{a, {}};
    action_name_get(a, n.name, NAME_WIDTH, 0);
    named.push_back(n);
  }
  // The comparison is by byte value, so case matters. Equal names keep their key-map order because
  // the sort is stable.
  std::stable_sort(named.begin(), named.end(),
                   [](const NAMED& x, const NAMED& y) { return std::memcmp(x.name, y.name, NAME_WIDTH) < 0; });
  // The names are sorted once, and each category list takes its actions in that order. An action
  // with several category bits enters several lists; one without a row enters none but remains a
  // candidate.
  for (int32_t c = 0; c < PICKER_CATEGORIES; ++c) {
    for (const NAMED& n : named) {
      const PICKER_ROW* r = first_row(n.action);
      if (r && (r->categories & CATEGORIES[c].bit)) picker.by_category[c].push_back(n.action);
    }
  }
  return picker;
}

int32_t action_picker_run(GCTX* ctx, int32_t preselected) {
  const EVENT_SCREENS_SERVICES& s = event_screens_services();
  // Tested first, so no lists are built when there is no dialog to show them.
  if (!s.action_picker_dialog) return preselected;
  const ACTION_PICKER picker = action_picker_build();
  return s.action_picker_dialog(ctx, picker, preselected);
}

int32_t action_picker_pos(uint16_t action) {
  const std::vector<uint16_t> c = picker_candidates();
  auto it = std::find(c.begin(), c.end(), action);
  // For candidates 14, 3, 7, action 3 is found at index 1 and gives position 2, which leaves 0
  // free to mean absent.
  return it == c.end() ? 0 : static_cast<int32_t>(it - c.begin()) + 1;
}
