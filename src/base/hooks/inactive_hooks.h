// Hook points of the engine that are inactive in the runtime engine: each
// does nothing and gives the fixed answer its callers rely on.
#pragma once

#include <cstdint>

// Tagged value exchange used when objects are saved or restored: nothing is
// written, reading succeeds and leaves the destinations as they were.
using REC_XCHG_CONV = int (*)();
inline void rec_xchg_begin_stub(int32_t /*sequence*/, int /*flag*/) {}
inline void rec_xchg_put_stub(int /*zero*/, int32_t /*tag*/, const void* /*value*/, int /*flag*/) {}
inline void rec_xchg_put_num_stub(int /*zero*/, int32_t /*tag*/, int32_t /*value*/, int /*flag*/) {}
inline void rec_xchg_put_text_stub(int /*zero*/, int32_t /*tag*/, const char* /*text*/, int /*flag*/) {}
inline void rec_xchg_end_stub(int /*flag*/) {}
inline int rec_xchg_read_stub(int /*zero*/, int32_t /*kind*/, int32_t /*tag1*/, REC_XCHG_CONV /*conv1*/,
                              void* /*dest1*/, int32_t /*tag2*/, REC_XCHG_CONV /*conv2*/, void* /*dest2*/,
                              int32_t /*tag3*/, REC_XCHG_CONV /*conv3*/, void* /*dest3*/) {
  return 0;
}
inline int rec_xchg_conv_stub() { return 0; }
inline int rec_xchg_conv_num_stub() { return 0; }
inline int rec_xchg_conv_text_stub() { return 0; }

// Left-button presses, in this order, before the window's own handling.
inline void click_hook1_stub() {}
inline void click_hook2_stub() {}
inline void click_hook3_stub() {}

// Focus tracking (the window handle).
inline void focus_hook1(void* /*window*/) {}
inline void focus_hook2(void* /*window*/) {}
inline void focus_hook3(void* /*window*/) {}
inline void focus_hook4(void* /*window*/) {}

// The frame's action handler and window classes.
inline void frame_hook1() {}
inline void frame_hook2() {}
inline void frame_hook3() {}
inline void frame_hook4() {}
inline void frame_hook5() {}

// The about box: always shown, never with the extra steps.
inline int about_allowed() { return 1; }
inline int about_extra_query() { return 0; }

inline void tree_hook1(int /*one*/) {}
inline void tree_hook2() {}
inline void tree_hook3(int /*one*/) {}
inline void rich_hook1() {}
inline void rich_hook2() {}
inline void screen_hook1() {}
inline void screen_hook2(int /*one*/) {}
inline void screen_hook3() {}

// The control property model: always the runtime branch, nothing designed.
inline int prop_designer_query(int /*one*/) { return 0; }
inline void prop_obj_hook1(void* /*object*/, void* /*record*/) {}
inline void prop_obj_hook2(void* /*object*/, int /*zero1*/, int /*zero2*/) {}
inline void prop_obj_hook3(int /*one1*/, int /*one2*/) {}
inline void* prop_obj_find(void* /*object*/, void** /*out_record*/) { return nullptr; }
inline void prop_obj_release(void* /*object*/) {}
inline int prop_list_hook(void* /*record*/) { return 0; }

inline void folder_hook() {}
inline void table_edit_hook(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/, int32_t /*d*/, int32_t /*e*/) {}
inline void app_context_hook(void* /*application*/) {}
inline void task_cache_hook() {}
inline void local_release_hook() {}
