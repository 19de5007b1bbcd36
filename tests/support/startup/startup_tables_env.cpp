// Linked into every test program: the services tables are filled as
// quarn's start-up fills them before the program's first test.
#include <gtest/gtest.h>

#include "support/startup_context.h"

namespace {
class StartupTables : public ::testing::Environment {
 public:
  void SetUp() override { startup_tables_install(); }
};
[[maybe_unused]] ::testing::Environment* const startup_tables = ::testing::AddGlobalTestEnvironment(new StartupTables);
}  // namespace
