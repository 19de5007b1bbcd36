// The SQL gateways' storage limits over definitions as a damaged control
// file may hand them: a definition that counts fields and holds none is
// refused with its reason, never read past its end.
#include <gtest/gtest.h>

#include <string>

#include "gateways/sql_common.h"

namespace {

TEST(StorageLimits, ADefinitionCountingFieldsItDoesNotHoldIsRefused) {
  const sqlgw::STORAGE_TABLES limits(9);
  for (const int32_t count : {1, 3, 2000}) {
    SCOPED_TRACE(count);
    DSRC_DEF def{};
    def.field_count = count;
    def.fields = nullptr;
    std::string why;
    EXPECT_EQ(limits.refused(&def, &why), 0);
    EXPECT_NE(why.find(std::to_string(count) + " fields and holds none"), std::string::npos) << why;
  }
  // No fields counted, none held: nothing to refuse.
  DSRC_DEF empty{};
  std::string why;
  EXPECT_EQ(limits.refused(&empty, &why), -1);
  EXPECT_EQ(why, "");
}

}  // namespace
