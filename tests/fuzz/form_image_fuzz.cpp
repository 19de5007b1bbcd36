// Fuzz target of the form image reader: damaged stored forms.
//
// Input: a flag byte (bit 0: the images keep window words), then the image.
// A form that reads is written back and read again (same size, same
// bytes), prepared, searched (identities, the table, the tree, columns,
// placement, the default button) and mirrored; none of it may read
// outside the form or follow a value that is not a list.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "props/forms/dsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  dsp_keep_windows_set((data[0] & 1) != 0);
  DSP form;
  const uint8_t* cur = data + 1;
  const DSP_IMAGE_RESULT r = form.read_image(cur, size - 1);
  if (r != DSP_IMAGE_OK) {
    if (form.dit_count() != 0) std::abort();
    dsp_keep_windows_set(false);
    return 0;
  }
  if (cur < data + 1 || cur > data + size) std::abort();
  std::vector<uint8_t> again(static_cast<std::size_t>(form.image_size()));
  uint8_t* w = again.data();
  form.write_image(w);
  if (w != again.data() + again.size()) std::abort();
  DSP back;
  const uint8_t* rc = again.data();
  if (back.read_image(rc, again.size()) != DSP_IMAGE_OK || rc != again.data() + again.size()) std::abort();
  if (back.dit_count() != form.dit_count()) std::abort();
  std::vector<uint8_t> third(static_cast<std::size_t>(back.image_size()));
  uint8_t* t = third.data();
  back.write_image(t);
  if (third != again) std::abort();
  form.prepare(true);
  DIT* table = form.find_table();
  form.find_tree();
  for (int32_t i = 0; i < form.dit_count(); ++i) {
    DIT* d = form.item(i);
    int32_t pos = 0;
    form.dit_by_id(d->rec()->id, &pos);
    if (pos < 1 || pos > form.dit_count()) std::abort();
    form.dit_is_son(d, table);
    if (table) {
      form.dit_inside_father(d, table);
      form.dit_in_title(d, table);
    }
    form.column_at_layer(d->layer());
    PROP_RECT rect{};
    d->props()->GetRect(&rect);
    d->get_width();
    d->get_left();
  }
  DIT* button = nullptr;
  form.default_button(&button, false);
  form.apply_column_widths();
  form.mirror();
  PROP_RECT rect{};
  form.get_rect(&rect);
  dsp_keep_windows_set(false);
  return 0;
}
