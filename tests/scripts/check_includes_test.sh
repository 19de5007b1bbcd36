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
mk settings/a.h base/core/memory.h; mk fm/b.cpp settings/ini/ini_file.h; mk base/value/c.h base/text/mstring.h
expect ok "downward includes"
mk base/core/a.h settings/env_record.h; expect bad "base includes settings"
mk settings/a.h fm/x.h; expect bad "settings includes fm"
mk base/core/a.cpp base/text/mstring.h; expect bad "core includes text"
mk base/text/a.cpp base/value/num.h; expect bad "text includes value"
mk gui/frame/a.cpp gui/ctrl/x.h; expect bad "frame includes ctrl"
mk monitor/a.cpp gui/screens/x.h; expect ok "monitor on top"
exit $fail
