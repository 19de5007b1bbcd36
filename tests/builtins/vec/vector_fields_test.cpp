// Vectors shaped by field definitions: the empty vector of a vector field
// through its cell model, and the table description of a data source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "base/value/prop_value.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "settings/env_keys.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"
#include "support/exp_task_rig.h"

namespace {

struct OWNED_BLOB {
  BLOB_TYPE b{};
  ~OWNED_BLOB() { blob_free_data(&b, 1); }
};

class VectorFieldsTest : public ::testing::Test {
 protected:
  // A main application whose models repository holds the test's models
  // (the property model's services answered by the repository, as the
  // start-up installs them): objects 1 to MODEL_ROOM, blank until a test
  // shapes them.
  static constexpr int32_t MODEL_ROOM = 98;
  void SetUp() override {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
    CTL_VEC& v = ctl_vec();
    v.lock();
    v.ensure_main();
    v.unlock();
    app_ = v.get_app(0);
    ASSERT_NE(app_, nullptr);
    while (app_model_count(app_->sec.models) < MODEL_ROOM) app_->sec.models.models().append();
  }
  void TearDown() override {
    fld_def_free(&field_);
    ctl_vec().close_current(ctx_.ctl_stack());
    model_defaults().release();
  }

  // Model obj of the application's repository (1 to MODEL_ROOM).
  MODEL* model(int32_t obj) {
    EXPECT_TRUE(obj >= 1 && obj <= MODEL_ROOM) << obj;
    return &app_model_at(app_->sec.models, obj - 1);
  }
  // A cell model of the repository under object number obj.
  MODEL* cell_model(int32_t obj, char attribute, int32_t length) {
    MODEL* m = model(obj);
    PROP_LIST* l = m->props();
    l->SetModelType(MODEL_FIELD, false, PROP_MODE_DEFAULT);
    l->PropById(PROP_TYPE_ATTRIBUTE)->SetChar(static_cast<uint8_t>(attribute), l);
    l->SetLength(length);
    return m;
  }
  static void set_default(MODEL* m, PROP_VALUE* v) {
    PROP_LIST* l = m->props();
    l->PropById(PROP_TYPE_DEFAULT_VALUE)->SetObj(v, true, l);
  }
  static void set_word(MODEL* m, int32_t id, int32_t v) {
    PROP_LIST* l = m->props();
    l->PropById(id)->SetInt(v, l);
  }
  // A vector field ('O') whose cell model reference names object obj.
  PROP_LIST* vector_field(int32_t obj) {
    fld_def_free(&field_);
    fld_def_init(&field_, 'O');
    OBJ_REF r = OBJ_REF::make();
    r.comp = {obj, COMP_OWN};
    field_.props->PropById(PROP_TYPE_CELL_MODEL)->SetRef(&r, false, field_.props);
    return field_.props;
  }

  GCTX ctx_{GCTX_DEFAULT_ID};
  GCTX_USE use_{&ctx_};
  CTL_APP* app_ = nullptr;
  FLD_DEF field_{};
};

PROP_VALUE* text_value(const char* text) {
  PROP_VALUE* v = prop_value_new();
  prop_value_set_text(v, text);
  return v;
}

}  // namespace

TEST_F(VectorFieldsTest, AlphaFieldGivesTheEmptyVectorOfItsCellModel) {
  MODEL* m = cell_model(7, 'A', 10);
  set_default(m, text_value("abc"));
  set_word(m, PROP_TYPE_ALLOW_NULL, 1);
  PROP_LIST* field = vector_field(7);
  EXPECT_EQ(vector_cell_fld_def(field), m);

  VECTOR_VAL v;
  ASSERT_TRUE(v.from_field(field));
  EXPECT_TRUE(v.has_default());
  EXPECT_EQ(v.cell_attrs(), "A");
  EXPECT_EQ(v.cell_size(), 10);
  EXPECT_TRUE(v.null_allowed());
  EXPECT_FALSE(v.default_is_null());
  EXPECT_EQ(std::string(v.default_cell().begin(), v.default_cell().end()), "abc       ");
  // New cells take that default.
  ASSERT_EQ(v.set_cell(3, "0123456789", nullptr), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.cell_ptr(1)), 10), "abc       ");

  OWNED_BLOB out;
  ASSERT_TRUE(vector_blob_default(&out.b, field));
  const std::string expect = std::string("QNBTQNVEC,1,1,A,10,abc       ,0,1,10,0,0,,,QNBT");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.b.data), out.b.length), expect);
}

// The evaluator's vector variable before an evaluation into it: a null one,
// or one holding no vector, gets the empty vector of its definition (kind
// and keys kept); one holding a vector and one without a cell model are
// left as they are.
TEST_F(VectorFieldsTest, AVectorVariableGetsItsEmptyVectorWhenItHoldsNone) {
  MODEL* m = cell_model(7, 'A', 10);
  set_default(m, text_value("abc"));
  set_word(m, PROP_TYPE_ALLOW_NULL, 1);
  vector_field(7);
  const std::string empty = "QNBTQNVEC,1,1,A,10,abc       ,0,1,10,0,0,,,QNBT";
  auto text_of = [](const BLOB_TYPE& b) { return std::string(reinterpret_cast<const char*>(b.data), b.length); };
  uint8_t null_flag = 1;
  OWNED_BLOB value;
  value.b.kind = 2;
  value.b.key2 = 9;
  value.b.length = 4;
  blob_alloc_data(&value.b);
  std::memcpy(value.b.data, "junk", 4);
  EXP_VAR var{};
  var.attr = 'O';
  var.value_kind = 4;
  var.value = &value.b;
  var.null_flag = &null_flag;
  var.field = &field_;
  vector_var_prepare(var);  // null
  EXPECT_EQ(text_of(value.b), empty);
  EXPECT_EQ(value.b.kind, 2);
  EXPECT_EQ(value.b.key2, 9u);
  EXPECT_EQ(null_flag, 1);  // the evaluation decides it
  // Holding a vector, not null: kept.
  null_flag = 0;
  set_default(m, text_value("xyz"));
  vector_var_prepare(var);
  EXPECT_EQ(text_of(value.b), empty);
  // Not null but no vector: the empty vector of today's definition.
  std::memcpy(value.b.data, "junk", 4);
  vector_var_prepare(var);
  EXPECT_EQ(text_of(value.b), "QNBTQNVEC,1,1,A,10,xyz       ,0,1,10,0,0,,,QNBT");
  // Without a cell model (or a definition) nothing changes.
  std::memcpy(value.b.data, "junk", 4);
  vector_field(99);
  vector_var_prepare(var);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.b.data), 4), "junk");
  var.field = nullptr;
  vector_var_prepare(var);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.b.data), 4), "junk");
}

TEST_F(VectorFieldsTest, DefaultCellsByAttribute) {
  struct CASE {
    char attribute;
    int32_t length;
    PROP_VALUE* value;
    std::string expect;
  };
  NUM_TYPE seven;
  num_from_int(seven, 7);
  PROP_VALUE* number = prop_value_new();
  number->kind = PROP_VALUE_NUMBER;
  number->value.number = seven;
  PROP_VALUE* truth = prop_value_new();
  prop_value_set_logical(truth, 1);
  const CASE cases[] = {
      {'A', 4, nullptr, "    "},
      {'M', 3, text_value("longer"), "lon"},
      {'A', 5, text_value(""), "     "},
      {'B', 4, truth, std::string("\1\0\0\0", 4)},
      {'B', 4, nullptr, std::string(4, '\0')},
      {'N', 20, number, std::string(reinterpret_cast<const char*>(seven.b), 20)},
      {'D', 20, nullptr, std::string(20, '\0')},
      {'O', 24, nullptr, std::string(24, '\0')},
  };
  int32_t obj = 20;
  for (const CASE& c : cases) {
    MODEL* m = cell_model(++obj, c.attribute, c.length);
    if (c.value) set_default(m, c.value);
    std::string out(static_cast<std::size_t>(c.length), 'x');
    vector_default_cell(m->props(), c.attribute, c.length, reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out, c.expect) << c.attribute << " " << c.length;
  }
}

TEST_F(VectorFieldsTest, NullDefaultAndSizesFromTheCellModel) {
  MODEL* m = cell_model(9, 'N', 12);
  set_word(m, PROP_TYPE_DEFAULT_NULL, 1);
  set_word(m, PROP_TYPE_ALLOW_NULL, 1);
  VECTOR_VAL v;
  ASSERT_TRUE(v.from_field(vector_field(9)));
  EXPECT_EQ(v.cell_size(), 20);
  EXPECT_TRUE(v.default_is_null());
  ASSERT_EQ(v.grow(2), 1);
  EXPECT_EQ(v.cell_is_null(1), 1);
}

TEST_F(VectorFieldsTest, FieldWithoutACellModelGivesNoVector) {
  PROP_LIST* field = vector_field(99);  // names a model the repository lacks
  EXPECT_EQ(vector_cell_fld_def(field), nullptr);
  VECTOR_VAL v;
  EXPECT_FALSE(v.from_field(field));
  EXPECT_EQ(v.part_count(), 0);
  OWNED_BLOB out;
  out.b.length = 3;
  blob_alloc_data(&out.b);
  EXPECT_FALSE(vector_blob_default(&out.b, field));
  EXPECT_EQ(out.b.data, nullptr);
  // A field whose reference names no object at all.
  FLD_DEF plain{};
  fld_def_init(&plain, 'O');
  EXPECT_EQ(vector_cell_fld_def(plain.props), nullptr);
  fld_def_free(&plain);
  EXPECT_EQ(vector_cell_fld_def(nullptr), nullptr);
  // A model of another type describes no cells.
  MODEL* form = model(98);
  form->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
  EXPECT_EQ(vector_cell_fld_def(vector_field(98)), nullptr);
}

TEST_F(VectorFieldsTest, FromFieldDefinitionRecord) {
  FLD_DEF f{};
  fld_def_init(&f, 'A');
  f.props->SetLength(6);
  f.props->SetAllowNull(1);
  f.props->PropById(PROP_TYPE_DEFAULT_VALUE)->SetObj(text_value("xy"), true, f.props);
  VECTOR_VAL v;
  ASSERT_TRUE(v.from_fld_def(&f));
  EXPECT_EQ(v.cell_attrs(), "A");
  EXPECT_EQ(v.cell_size(), 6);
  EXPECT_TRUE(v.null_allowed());
  EXPECT_EQ(std::string(v.default_cell().begin(), v.default_cell().end()), "xy    ");
  fld_def_free(&f);
}

TEST_F(VectorFieldsTest, TableDescriptionRoundTripsThroughADefinition) {
  // A definition of two fields, one unique key on field 1 and a
  // non-unique key on field 2 descending then field 1.
  DSRC_DEF src{};
  src.field_count = 2;
  src.key_count = 2;
  src.seg_count = 3;
  dsrc_def_alloc(&src);
  src.fields[0].props->SetPicture("10");
  src.fields[1].props->SetPicture("5.2");
  src.keys[0] = KEY_DEF{};
  src.keys[0].first_seg = 0;
  src.keys[0].seg_count = 1;
  src.keys[1].first_seg = 1;
  src.keys[1].seg_count = 2;
  src.keys[1].flags = 1;
  src.segs[0].field = 0;
  src.segs[0].length = 10;
  src.segs[1].field = 1;
  src.segs[1].flags = SEG_DESCENDING;
  src.segs[2].field = 0;
  src.segs[2].length = 4;

  VECTOR_VAL v;
  const char letters[] = {'A', 'N'};
  const int32_t sizes[] = {10, 20};
  v.build(2, letters, sizes, nullptr, false, false, false);
  v.table_from_dsrc(&src);
  v.set_table_name("orders");
  ASSERT_TRUE(v.table_flag());
  ASSERT_EQ(v.keys().size(), 2u);
  EXPECT_TRUE(v.keys()[0].unique);
  EXPECT_FALSE(v.keys()[1].unique);
  EXPECT_EQ(v.keys()[1].first_seg, 1);
  EXPECT_EQ(v.keys()[1].seg_count, 2);
  ASSERT_EQ(v.segments().size(), 3u);
  EXPECT_TRUE(v.segments()[1].descending);
  EXPECT_EQ(v.segments()[2].length, 4);
  ASSERT_EQ(v.pictures().size(), 2u);
  EXPECT_EQ(v.pictures()[1], "5.2");

  // Through the serialised form and back into a fresh definition.
  OWNED_BLOB blob;
  ASSERT_NE(v.to_blob(&blob.b), nullptr);
  VECTOR_VAL back;
  ASSERT_TRUE(back.from_blob(&blob.b));
  EXPECT_EQ(back.table_name(), "orders");
  DSRC_DEF dst{};
  dst.field_count = 2;
  dsrc_def_alloc(&dst);
  ASSERT_TRUE(back.table_to_dsrc(&dst));
  ASSERT_EQ(dst.key_count, 2);
  ASSERT_EQ(dst.seg_count, 3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dst.keys[i].first_seg, src.keys[i].first_seg);
    EXPECT_EQ(dst.keys[i].seg_count, src.keys[i].seg_count);
    EXPECT_EQ(dst.keys[i].flags & 1, src.keys[i].flags & 1);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dst.segs[i].field, src.segs[i].field);
    EXPECT_EQ(dst.segs[i].length, src.segs[i].length);
    EXPECT_EQ(dst.segs[i].flags & SEG_DESCENDING, src.segs[i].flags & SEG_DESCENDING);
  }
  EXPECT_STREQ(dst.fields[0].props->get_picture(), "10");
  EXPECT_STREQ(dst.fields[1].props->get_picture(), "5.2");
  EXPECT_STREQ(dst.fields[1].picture, "5.2");  // the mirrored member follows
  dsrc_def_free(&dst, 0);
  dsrc_def_free(&src, 0);
}

TEST_F(VectorFieldsTest, TableRowsOutsideTheSegmentsAreRefused) {
  VECTOR_VAL v;
  const int32_t size = 4;
  v.build(1, "A", &size, nullptr, false, false, false);
  struct CASE {
    VEC_KEY key;
    VEC_SEG seg;
  };
  const CASE cases[] = {
      {{0, 2, true}, {0, 4, false}},     // the key runs past the one segment
      {{1, 1, true}, {0, 4, false}},     // starts past it
      {{0, 1, true}, {1, 4, false}},     // the segment names a second part
      {{0, 1, true}, {0, 300, false}},   // a length the row cannot hold
      {{40000, 0, true}, {0, 4, false}}, // a first segment past 16 bits
  };
  DSRC_DEF untouched{};
  EXPECT_FALSE(v.table_to_dsrc(&untouched));  // no table description
  for (const CASE& c : cases) {
    v.table_set("t", {c.key}, {c.seg}, {"4"});
    DSRC_DEF def{};
    def.field_count = 1;
    def.key_count = 1;
    def.seg_count = 1;
    dsrc_def_alloc(&def);
    def.keys[0].seg_count = 1;
    EXPECT_FALSE(v.table_to_dsrc(&def));
    // Unchanged.
    EXPECT_EQ(def.key_count, 1);
    EXPECT_EQ(def.keys[0].seg_count, 1);
    dsrc_def_free(&def, 0);
  }
}

TEST_F(VectorFieldsTest, NegativeTableNumbersStillWriteAReadableVector) {
  // The stored form has no sign: a segment without a field (-1) is written
  // as field 0 rather than as a vector that no reader accepts.
  VECTOR_VAL v;
  const int32_t size = 4;
  v.build(1, "A", &size, nullptr, false, false, false);
  v.table_set("t", {VEC_KEY{0, 1, true}}, {VEC_SEG{-1, 4, false}}, {"4"});
  OWNED_BLOB blob;
  ASSERT_NE(v.to_blob(&blob.b), nullptr);
  EXPECT_EQ(v.serialised_size(), blob.b.length);
  VECTOR_VAL back;
  ASSERT_TRUE(back.from_blob(&blob.b));
  ASSERT_EQ(back.segments().size(), 1u);
  EXPECT_EQ(back.segments()[0].field, 0);
}
