#!/usr/bin/env bash
# The include-order check passes on a tree that follows the layer order and
# fails on each kind of include that runs back up.
set -u
check="$1"
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
mk() { mkdir -p "$(dirname "$t/$1")"; printf '#include "%s"\n' "$2" > "$t/$1"; }
fail=0
expect() {  # expect ok|bad
  if "$check" "$t" >/dev/null 2>&1; then got=ok; else got=bad; fi
  [ "$got" = "$1" ] || { echo "expected $1 for: $2"; fail=1; }
  rm -rf "${t:?}"/*
}
# A README that gives a folder's sub-folders in order; names in one row share
# a rank.
readme() {  # readme FOLDER "row names"...
  local d="$t/$1"; shift; mkdir -p "$d"
  { echo "# x"; echo; echo "## Sub-folders, in order"; echo; echo "| folder | holds |"; echo "|---|---|"
    for r in "$@"; do echo "| $r | things |"; done; echo; echo "## Other"; echo "| \`late/\` | not an order row |"; } > "$d/README.md"
}
base_readme() { readme base '`core/`, `hooks/`' '`text/`' '`sys/`' '`value/`'; }
mk settings/a.h base/core/memory.h; mk fm/b.cpp settings/ini/ini_file.h; mk base/value/c.h base/text/mstring.h
expect ok "downward includes"
mk base/core/a.h settings/env_record.h; expect bad "base includes settings"
mk settings/a.h fm/x.h; expect bad "settings includes fm"
base_readme; mk base/core/a.cpp base/text/mstring.h; expect bad "core includes text"
base_readme; mk base/text/a.cpp base/value/num.h; expect bad "text includes value"
base_readme; mk base/core/a.cpp base/hooks/env_access.h; mk base/hooks/b.cpp base/core/memory.h; expect ok "core and hooks share a row"
mk base/core/a.cpp base/text/mstring.h; expect ok "no README: no sub-folder order"
# rt: its README's order, its own top-level files above every sub-folder.
rt_readme() { readme rt '`event/`' '`task/`' '`run/`' '`loop/`'; }
rt_readme; mk rt/loop/a.cpp rt/event/x.h; mk rt/run/b.cpp rt/task/y.h; mk rt/c.cpp rt/loop/z.h; expect ok "rt downward and its top over all"
rt_readme; mk rt/event/a.h rt/run/gctx.h; expect bad "event includes run"
rt_readme; mk rt/task/a.cpp rt/loop/online.h; expect bad "task includes loop"
rt_readme; mk rt/loop/a.cpp rt/view_install.h; expect bad "a sub-folder includes rt's top"
rt_readme; mk rt/odd/a.cpp rt/event/x.h; expect bad "a sub-folder the README does not list"
rt_readme; mk rt/loop/a.cpp rt/late/x.h; expect bad "a row outside the ordered table"
# fm: sub-folders include only fm_services.h of its top.
readme fm '`gw/`' '`def/`'; mk fm/def/a.cpp fm/fm_services.h; mk fm/def/b.cpp fm/gw/g.h; expect ok "fm services header"
readme fm '`gw/`' '`def/`'; mk fm/def/a.cpp fm/fm_install.h; expect bad "fm sub-folder includes the installer"
readme fm '`gw/`' '`def/`'; mk fm/gw/a.cpp fm/def/d.h; expect bad "gw includes def"
# repository: its top-level files are free.
readme repository '`ctl/`' '`apps/`' '`task/`'; mk repository/apps/a.cpp repository/const_file.h; mk repository/task/b.cpp repository/ctl/k.h; expect ok "repository downward"
readme repository '`ctl/`' '`apps/`' '`task/`'; mk repository/ctl/a.cpp repository/task/t.h; expect bad "ctl includes task"
mk gui/frame/a.cpp gui/ctrl/x.h; expect bad "frame includes ctrl"
mk monitor/a.cpp gui/screens/x.h; expect ok "monitor on top"
exit $fail
