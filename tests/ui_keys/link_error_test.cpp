// The link-error screen: Retry and Cancel by the link that failed.
#include "threads/threads.h"
#include "keys_fixture.h"
#include "platform/clock.h"
#include "support/iq_source.h"

struct LinkErrCase {
  const char* name;
  int code;
  int key;
  int codeAfter;
  int place;      // setup character the key acts on (-1 none)
  char flagAfter;
};

void PrintTo(const LinkErrCase& c, std::ostream* os) { *os << c.name; }

class LinkError : public Keys, public ::testing::WithParamInterface<LinkErrCase> {};

// Cancel clears the failed link's run flag (in memory only); Retry starts
// its thread again through its starter, which finds the flag still set (the
// follower, finding no port again, puts its screen back up).
// Codes without a link of their own leave everything as it is.
TEST_P(LinkError, KeyActsOnTheFailedLink) {
  const LinkErrCase& c = GetParam();
  IqSource iq(sb, w);  // a restarted IQ capture finds its stream and runs
  for (int p : {SP_CatFollowerRun, SP_XcvrLinkRun, SP_EnableFFT, SP_EnableCAT}) SetSetupFlag(w, p, '1');
  w->screen.menuState = kStLinkError;
  w->fatalLinkCode = c.code;
  Short(c.key);
  // A restarted radio thread finds no port on this root and ends by itself.
  JoinThreadKind(TH_CATSER);
  JoinThreadKind(TH_SER);
  if (c.code == 5 && c.key == 5) {
    EXPECT_TRUE(ThreadStarted(TH_FFT));
  }
  EXPECT_EQ(w->fatalLinkCode, c.codeAfter);
  if (c.place >= 0) {
    EXPECT_EQ(SetupFlag(w, c.place), c.flagAfter);
  }
  EXPECT_EQ(SetupFlag(w, SP_EnableCAT), '1') << "the CAT bridge is not the code-2 link";
  EXPECT_FALSE(sb.exists("/opt/set/setup.txt")) << "nothing is saved";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LinkError,
    ::testing::Values(LinkErrCase{"CatFollowerRetry", 2, 5, 2, SP_CatFollowerRun, '1'},
                      LinkErrCase{"CatFollowerCancel", 2, 6, -1, SP_CatFollowerRun, '0'},
                      LinkErrCase{"TransceiverRetry", 3, 5, -1, SP_XcvrLinkRun, '1'},
                      LinkErrCase{"TransceiverCancel", 3, 6, -1, SP_XcvrLinkRun, '0'},
                      LinkErrCase{"IqCaptureRetry", 5, 5, -1, SP_EnableFFT, '1'},
                      LinkErrCase{"IqCaptureCancel", 5, 6, -1, SP_EnableFFT, '0'},
                      LinkErrCase{"OtherCodeRetry", 4, 5, 4, -1, 0},
                      LinkErrCase{"OtherCodeCancel", 4, 6, 4, -1, 0},
                      LinkErrCase{"OtherKey", 3, 2, 3, SP_XcvrLinkRun, '1'}),
    [](const ::testing::TestParamInfo<LinkErrCase>& i) { return i.param.name; });

// The amplifier link, both keys: the link thread runs again, and on a root
// without its line it fails again with its own message.
TEST_F(Keys, RetryAndCancelOfTheAmplifierLinkRestartTheLinkThread) {
  SetSetupFlag(w, SP_EnableLinear, '1');
  for (int key : {5, 6}) {
    w->screen.menuState = kStLinkError;
    w->fatalLinkCode = 1;
    LogCapture cap;
    Short(key);
    ASSERT_TRUE(ThreadStarted(TH_LIN));
    for (int i = 0; i < 2000 && w->fatalLinkCode != 1; ++i) sleep_ms(1);
    EXPECT_EQ(w->fatalLinkCode, 1);
    EXPECT_TRUE(cap.has(LOG_ERR_LEVEL, "Unable to open device"));
  }
  w->running = 0;
  EXPECT_TRUE(JoinThreadKind(TH_LIN));
}
