// The CAT port search: candidates tried from the last listed to the first,
// each answering "DT;" in its own way on a pty behind /dev/VARNCAT*.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup/setup.h"
#include "platform/log.h"
#include "platform/serial.h"
#include "pty_line.h"
#include "radio/cat_search.h"
#include "radio_rig.h"
#include "support/context.h"
#include "support/sandbox.h"

namespace {

struct CatSearch : ::testing::Test {
  CatSearch() {
    zlog_quiet_trace(true);
    std::filesystem::create_directories(sb.path("/dev"));
    SetSetupText(ctx.get(), SP_CatPort, 13, "/dev/VARNCAT");
  }
  ~CatSearch() override {
    int cat = ctx->radio.catFD.exchange(-1);
    fd_close(cat);
    zlog_quiet_trace(false);
  }
  void Add(const char* name, std::string reply) {
    ports.push_back(std::make_unique<CatFakePort>(sb.path((std::string("/dev/") + name).c_str()), reply));
  }
  Sandbox sb;
  TestContext ctx;
  LogCapture log;
  std::vector<std::unique_ptr<CatFakePort>> ports;
};

TEST_F(CatSearch, LastCandidateFirstAndOnlyTheAnsweringOneStaysOpen) {
  Add("VARNCAT0", "DT001;");
  Add("VARNCAT1", "FA00007100000;");
  ASSERT_EQ(VerifyCAT(ctx.get()), 0);
  EXPECT_GE(ctx->radio.catFD.load(), 0);
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "Cannot connect ZOR using /dev/VARNCAT1"));
  EXPECT_FALSE(log.has(LOG_INFO_LEVEL, "Cannot connect ZOR using /dev/VARNCAT0"));
  // The rejected port is closed; the found one is held once.
  EXPECT_EQ(OpenDescriptorsOn(sb.path("/dev/VARNCAT1")), 0);
  EXPECT_EQ(OpenDescriptorsOn(sb.path("/dev/VARNCAT0")), 1);
  const auto lines = log.lines();
  size_t first1 = lines.size(), first0 = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (first1 == lines.size() && lines[i].text == "Opened  /dev/VARNCAT1") first1 = i;
    if (first0 == lines.size() && lines[i].text == "Opened  /dev/VARNCAT0") first0 = i;
  }
  EXPECT_LT(first1, first0);
  // The ';' left after the five bytes read is still there for the bridge.
  char rest = 0;
  ASSERT_EQ(serial_wait_input(ctx->radio.catFD.load(), 2000), 1);
  EXPECT_EQ(::read(ctx->radio.catFD.load(), &rest, 1), 1);
  EXPECT_EQ(rest, ';');
}

TEST_F(CatSearch, WrongPartialSilentAndUnusableCandidatesAreRejected) {
  Add("VARNCAT0", "DT002;");  // another device
  Add("VARNCAT1", "DT0");     // part of a reply, then nothing
  Add("VARNCAT2", "");        // silent
  sb.write("/dev/VARNCAT3", "not a serial port\n");
  EXPECT_EQ(VerifyCAT(ctx.get()), -1);
  EXPECT_EQ(ctx->radio.catFD.load(), -1);
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "Cannot set /dev/VARNCAT3"));
  for (const char* n : {"/dev/VARNCAT0", "/dev/VARNCAT1", "/dev/VARNCAT2"}) {
    EXPECT_TRUE(log.has(LOG_INFO_LEVEL, std::string("Cannot connect ZOR using ") + n)) << n;
    EXPECT_EQ(OpenDescriptorsOn(sb.path(n)), 0) << n;
  }
  EXPECT_TRUE(log.has(LOG_INFO_LEVEL, "Received \"DT0\" /dev/VARNCAT1"));
  EXPECT_TRUE(log.has(LOG_ERR_LEVEL, "Unable to open device /dev/VARNCAT"));
}

TEST_F(CatSearch, NoCandidate) {
  sb.write("/dev/ttyUSB0", "");
  EXPECT_EQ(CatPortCandidates().size(), 0u);
  EXPECT_EQ(VerifyCAT(ctx.get()), -1);
  EXPECT_TRUE(log.has(LOG_TRACE_STREAM, "No CAT serial port found"));
  EXPECT_EQ(ctx->radio.catFD.load(), -1);
}

}  // namespace
