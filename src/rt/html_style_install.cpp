#include "rt/html_style_install.h"

#include <cstring>

#include "rt/run/gctx.h"
#include "settings/html_styles.h"

namespace {

// Expression `expression` of the owner's current task as text, blank-padded
// into the buffer; all blanks without a context.
void eval_alpha(GCTX* owner, int32_t expression, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return;
  std::memset(buffer, ' ', static_cast<std::size_t>(length));
  GCTX* c = gctx_of(owner);
  if (c) c->evaluator.eval_alpha(expression, length, buffer);
}

}  // namespace

void html_style_services_install() {
  HTML_STYLE_SERVICES s = html_style_services();
  s.eval_alpha = eval_alpha;
  html_style_services_set(s);
}
