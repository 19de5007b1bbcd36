// Raw print jobs on CUPS queues, against a stand-in IPP server.
#include "platform/raw_printer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/fake_ipp_server.h"

namespace {

// Sends print jobs through plat::raw_printer to one in-process IPP server that the whole suite
// shares. The suite set-up puts the server's address in CUPS_SERVER, which the CUPS client library
// reads, so it has to run before a job is opened. Each test opens, writes and closes jobs, then
// takes the server's record of them and checks it by queue name. Since the server outlives a
// single test, the lookup takes the last match.
class RawPrinterCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new FAKE_IPP_SERVER({"Q1", "Q2"});
    ASSERT_NE(server_->port(), 0);
    const std::string at = "127.0.0.1:" + std::to_string(server_->port());
    ::setenv("CUPS_SERVER", at.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    ::unsetenv("CUPS_SERVER");
  }
  // The result points into the vector passed in, so the caller keeps that vector in a local while
  // using it. Null means the queue got no job.
  static const FAKE_IPP_SERVER::JOB* job_on(const std::vector<FAKE_IPP_SERVER::JOB>& jobs, const std::string& queue) {
    const FAKE_IPP_SERVER::JOB* found = nullptr;
    for (const auto& j : jobs)
      if (j.printer == queue) found = &j;  // the latest
    return found;
  }
  static FAKE_IPP_SERVER* server_;
};
FAKE_IPP_SERVER* RawPrinterCups::server_ = nullptr;

TEST_F(RawPrinterCups, JobsOpenAtOnceKeepTheirOwnDocuments) {
  plat::raw_printer a, b;
  ASSERT_TRUE(a.open("Q1", "QUARN DOCUMENT"));
  const std::string first(10000, 'A');  // more than one flush
  ASSERT_TRUE(a.write(first.data(), first.size()));
  ASSERT_TRUE(b.open("Q2", "QUARN DOCUMENT"));
  ASSERT_TRUE(b.write("BBB", 3));
  // Job a goes on after b was opened and written, so a buffer or connection shared by the two
  // would put bytes in the wrong document.
  ASSERT_TRUE(a.write("aa", 2));
  const std::string more(9000, 'b');
  ASSERT_TRUE(b.write(more.data(), more.size()));
  EXPECT_TRUE(a.close());
  // Closing a must leave b usable.
  ASSERT_TRUE(b.write("!", 1));
  EXPECT_TRUE(b.close());
  EXPECT_FALSE(a.is_open());

  const auto jobs = server_->jobs();
  const auto* ja = job_on(jobs, "Q1");
  const auto* jb = job_on(jobs, "Q2");
  ASSERT_NE(ja, nullptr);
  ASSERT_NE(jb, nullptr);
  EXPECT_TRUE(ja->complete);
  EXPECT_TRUE(jb->complete);
  // (compared as flags: the documents are long)
  EXPECT_TRUE(ja->document == first + "aa") << ja->document.size() << " bytes on Q1";
  EXPECT_TRUE(jb->document == "BBB" + more + "!") << jb->document.size() << " bytes on Q2";
  EXPECT_EQ(ja->name, "QUARN DOCUMENT");
  EXPECT_NE(ja->connection, jb->connection) << "each job has a connection of its own";
}

TEST_F(RawPrinterCups, DefaultQueueAndUnknownQueues) {
  plat::raw_printer p;
  // An empty queue name has to land on Q1, the first queue the server was given.
  ASSERT_TRUE(p.open("", "QUARN DOCUMENT"));
  ASSERT_TRUE(p.write("x", 1));
  EXPECT_TRUE(p.close());
  const auto jobs = server_->jobs();
  const auto* j = job_on(jobs, "Q1");
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->document, "x");
  plat::raw_printer none;
  EXPECT_FALSE(none.open("NoSuchQueue", "QUARN DOCUMENT"));
  EXPECT_FALSE(none.is_open());
  EXPECT_FALSE(none.write("x", 1));
  EXPECT_TRUE(none.close()) << "closing a job that is not open does nothing";
}

}  // namespace
