// What the version-3 built-ins offer besides their bodies.
#pragma once

#include <cstdint>

class PROP_LIST;

// The length of the list's PICTURE text, 0 when it has none.
int32_t prop_picture_len(PROP_LIST* list);
