// The print dialogs' tests: the blocks PrintDlg hands back, read.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/w32/clipboard.h"
#include "platform/w32/dlg/commdlg.h"

namespace w32test {

// A DEVNAMES block's driver, device and port, and "default" or "".
inline std::vector<std::string> devnames_of(w32::HGLOBAL g) {
  using namespace w32;
  const auto* p = static_cast<const char*>(GlobalLock(g));
  DEVNAMES dn;
  memcpy(&dn, p, sizeof dn);
  std::vector<std::string> out{p + dn.wDriverOffset, p + dn.wDeviceOffset, p + dn.wOutputOffset};
  out.push_back(dn.wDefault & DN_DEFAULTPRN ? "default" : "");
  GlobalUnlock(g);
  return out;
}

}  // namespace w32test
