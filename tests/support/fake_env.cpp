// Header-only fake; this unit keeps the support library non-empty.
#include "support/fake_env.h"
