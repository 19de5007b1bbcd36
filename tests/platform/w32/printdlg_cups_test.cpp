// The print dialog over a CUPS server of the test's own: a throw-away cupsd
// on a loopback port with two printers of its configuration (no browsing,
// no sharing), started before the first CUPS call and stopped at the end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/gdi.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "print_blocks.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;
namespace fs = std::filesystem;

const char* const CUPSD = "/usr/sbin/cupsd";

// Binding to port 0 (the address is zeroed) lets the kernel pick an unused port, which getsockname
// then reads back. The socket is closed again so that cupsd can listen there. The result is in
// host byte order.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A completed TCP connect is proof enough that the daemon is listening; no request is sent.
bool answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A file that cannot be opened gives an empty string, so log() also works when the daemon died
// before writing anything.
std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The server: its folders under a temporary one, its configuration, and the
// process (run in the foreground, as the caller's user when that is not root).
class cups_server {
 public:
  // Writes the whole configuration, starts cupsd and returns true once its port accepts
  // connections. False means that it exited early or did not listen in time; log() then holds what
  // it said.
  bool start() {
    // The process id keeps test processes that run side by side apart; the folder is emptied first
    // in case an earlier process had the same id.
    dir = fs::temp_directory_path() / ("quarn-cups-" + std::to_string(getpid()));
    fs::remove_all(dir);
    for (const char* d : {"spool", "tmp", "cache", "state", "ppd"}) fs::create_directories(dir / d);
    port = free_port();
    std::ofstream(dir / "cupsd.conf") << "Listen 127.0.0.1:" << port << "\n"
                                      << "Browsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
                                         "LogLevel warn\nWebInterface No\n"
                                         "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n";
    std::ofstream files(dir / "cups-files.conf");
    files << "ServerRoot " << dir.string() << "\nRequestRoot " << (dir / "spool").string() << "\nTempDir "
          << (dir / "tmp").string() << "\nCacheDir " << (dir / "cache").string() << "\nStateDir "
          << (dir / "state").string() << "\nAccessLog " << (dir / "access_log").string() << "\nErrorLog "
          << (dir / "error_log").string() << "\nPageLog " << (dir / "page_log").string() << "\nPrintcap "
          << (dir / "printcap").string() << "\nFileDevice Yes\n";
    if (geteuid() != 0) {
      if (passwd* pw = getpwuid(geteuid())) files << "User " << pw->pw_name << "\n";
      if (group* gr = getgrgid(getegid())) files << "Group " << gr->gr_name << "\n";
    }
    // This stream has a name, so it must be closed by hand: its text has to be on disk before the
    // child reads it. The unnamed streams close at the end of their statements.
    files.close();
    // "Office" is the default; "Lab" comes first in the file.
    std::ofstream(dir / "printers.conf")
        << "<Printer Lab>\nInfo Lab\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\nShared No\n</Printer>\n"
           "<DefaultPrinter Office>\nInfo Office\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\n"
           "Shared No\n</DefaultPrinter>\n";
    pid = fork();
    if (pid == 0) {
      std::string conf = (dir / "cupsd.conf").string(), fconf = (dir / "cups-files.conf").string();
      std::string out = (dir / "out.txt").string();
      FILE* f = freopen(out.c_str(), "w", stdout);
      (void)f;
      // Error output joins standard output in out.txt, where log() looks for it.
      dup2(fileno(stdout), 2);
      execl(CUPSD, CUPSD, "-f", "-c", conf.c_str(), "-s", fconf.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and destructors copied from
      // the parent, so the child cannot remove the folder or finish the parent's test run.
      _exit(127);
    }
    // 200 tries 50 ms apart give the daemon about ten seconds. The waitpid between them notices an
    // early death at once instead of using up the time.
    for (int i = 0; i < 200; ++i) {
      if (answers(port)) return true;
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        // The child is already reaped, so the destructor must neither signal this id nor wait for
        // it.
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string log() const { return read_file(dir / "out.txt") + read_file(dir / "error_log"); }
  // Waits for the daemon to end before removing the folder it writes to. The error_code form of
  // remove_all reports failure without throwing, which matters in a destructor.
  ~cups_server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  int port = 0;
  pid_t pid = -1;
};

TEST(PrintDialogCups, TheServersPrintersAreListedTheDefaultFirst) {
  ASSERT_TRUE(fs::exists(CUPSD)) << CUPSD << " is missing (Debian package cups-daemon, scripts/packages.txt)";
  cups_server srv;
  ASSERT_TRUE(srv.start()) << srv.log();
  // Must come before printer_list, the first CUPS call here, or the list would be asked of another
  // server.
  setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(srv.port)).c_str(), 1);
  std::vector<printer_entry> list = printer_list();
  ASSERT_EQ(list.size(), 2u) << srv.log();
  // Neither the order in printers.conf nor the alphabet would put Office before Lab, so this shows
  // that the default is moved to the front.
  EXPECT_EQ(list[0].name, "Office");
  EXPECT_TRUE(list[0].is_default);
  EXPECT_EQ(list[1].name, "Lab");
  EXPECT_FALSE(list[1].is_default);

  // The dialog offers them; the one chosen comes back in the caller's blocks.
  traced_class();
  HWND owner = CreateWindowEx(0, "Traced", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
  testkit::run_until_idle();
  PRINTDLG pd{};
  pd.lStructSize = sizeof pd;
  pd.hwndOwner = owner;
  pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
  std::vector<std::string> shown;
  std::string first;
  testkit::set_modal_driver([&](const testkit::modal_info& m) -> int {
    if (m.kind == "MessageBox") return IDOK;
    HWND c = GetDlgItem(m.hwnd, cmb4);
    for (LRESULT i = 0; i < SendMessage(c, CB_GETCOUNT, 0, 0); ++i) {
      char buf[64] = {};
      SendMessage(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      shown.push_back(buf);
    }
    char sel[64] = {};
    GetWindowText(c, sel, sizeof sel);
    first = sel;
    SendMessage(c, CB_SETCURSEL, 1, 0);  // "Lab"
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(shown, (std::vector<std::string>{"Office", "Lab"}));
  EXPECT_EQ(first, "Office");
  DEVMODE dm{};
  memcpy(&dm, GlobalLock(pd.hDevMode), sizeof dm);
  GlobalUnlock(pd.hDevMode);
  EXPECT_STREQ(dm.dmDeviceName, "Lab");
  // The last entry is empty because Lab, unlike Office, is not the default printer.
  EXPECT_EQ(devnames_of(pd.hDevNames), (std::vector<std::string>{"WINSPOOL", "Lab", "CUPS:", ""}));
  ASSERT_TRUE(pd.hDC);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, TECHNOLOGY), DT_RASPRINTER);
  // The blocks given back start the next dialog on the same printer.
  std::string again;
  testkit::set_modal_driver([&](const testkit::modal_info& m) -> int {
    char sel[64] = {};
    GetWindowText(GetDlgItem(m.hwnd, cmb4), sel, sizeof sel);
    again = sel;
    return IDCANCEL;
  });
  DeleteDC(pd.hDC);
  pd.hDC = nullptr;
  // FALSE with an extended error of 0 means cancelled; a failure would give a code.
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(again, "Lab");
  // The driver refers to locals of this test, so it is removed before they go.
  testkit::set_modal_driver(nullptr);
  // PrintDlg leaves both blocks to the caller to free.
  GlobalFree(pd.hDevMode);
  GlobalFree(pd.hDevNames);
  DestroyWindow(owner);
  testkit::run_until_idle();
}

}  // namespace
