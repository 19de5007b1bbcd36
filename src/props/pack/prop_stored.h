// Composite values built from a stored form definition of the older
// layout: merge tags and fields, hyperlinks and context variables. The
// stored record keeps its texts in one pool (1-based offset and length)
// and its parameter lists as ranges of the current task definition's
// parameter table (props services).
//
// The repository decodes the stored record into the views below; the
// builders check every offset, length and range against them (a text
// outside the pool is no text, a link or parameter outside its table is
// left out).
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

struct STORED_MERGE_TAG {
  int32_t name_len;
  int32_t name_off;     // 1-based in the pool
  int32_t level;
  int32_t field;
  int32_t expr_b;
  int32_t expr_c;
  int32_t expr_a;
  const uint8_t* text2; // counted: first byte the length; null for none
};

struct STORED_MERGE_FIELD {
  int32_t name_len;
  int32_t name_off;
  int32_t w[3];
};

struct STORED_LINK_GROUP {
  char name[MERGE_NAME_ROOM];
  int32_t link_count;
  int32_t first_link;   // 1-based in the link table
  char name2[MERGE_NAME_ROOM];
  int32_t expr[3];
};

struct STORED_LINK {
  uint8_t kind;
  int32_t text_off[3];
  int32_t text_len[3];
  int32_t param_count;
  int32_t first_param;  // 1-based in the task's parameter table
  int32_t expr4;
};

struct STORED_FORM {
  const char* pool;
  int32_t pool_len;
  int32_t tag_count;
  const STORED_MERGE_TAG* tags;
  int32_t field_count;
  const STORED_MERGE_FIELD* fields;
  int32_t raw_count;
  const PROP_MERGE_RAW* raws;
  int32_t group_count;
  const STORED_LINK_GROUP* groups;
  int32_t link_count;
  const STORED_LINK* links;
};

// The stored context-variables record (20 bytes).
struct STORED_CTX_VARS {
  int32_t expr_a;
  int32_t expr_b;
  int32_t param_count;
  int32_t param_start;
  uint8_t flags[3];
  uint8_t spare;
};

// Copies of count records of the task's parameter table from start
// (1-based), numbered from 1, each with its own copy of its name; count <= 0
// gives an empty list. The target's old items are freed.
void prop_params_from_task(PROP_PARAMS* target, int32_t count, int32_t start);
// A new value, or null when the stored record is all zero.
PROP_CTX_VARS* prop_ctx_vars_from_stored(const STORED_CTX_VARS* stored);
// New merge tags (*tags, when want_tags) and merge fields (*fields, when
// want_fields) from the stored form's tables.
void prop_merge_from_stored(bool want_tags, PROP_MERGE_TAGS** tags, bool want_fields, PROP_MERGE_FIELDS** fields,
                            const STORED_FORM* form);
// count links from the 1-based first one into target (cleared first);
// nothing for count < 1.
void prop_links_from_stored(PROP_LINKS* target, const STORED_FORM* form, int32_t first, int32_t count);
// A copy of source through its packed form (target cleared first; an empty
// or null source leaves it empty).
void prop_links_dup(const PROP_LINKS* source, PROP_LINKS* target);
