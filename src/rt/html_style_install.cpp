#include "rt/html_style_install.h"

#include <cstring>
#include <string>

#include "repository/apps/app_open.h"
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

// The HTML style file named by the main application's header.
const char* app_style_file(GCTX*) {
  thread_local std::string name;
  name = app_header_text(0, APP_HDR_HTML_STYLE_AT);
  return name.c_str();
}

}  // namespace

void html_style_services_install() {
  HTML_STYLE_SERVICES s = html_style_services();
  s.app_style_file = app_style_file;
  s.eval_alpha = eval_alpha;
  html_style_services_set(s);
}
