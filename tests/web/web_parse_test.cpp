// The web panel's own readers (form, cookie, query, key request) and its
// session table.
#include <gtest/gtest.h>

#include <string>

#include "web/web_parse.h"
#include "web/web_session.h"

namespace {

// Tables of raw input and expected outcome drive the parser tests: each row gets fresh output
// variables, the returned flag is compared in every row, and the output only where success is
// expected. The input is streamed into the flag check so that a failing row names itself. The
// session test instead walks one table through a fixed sequence with hand-fed times, so no real
// waiting is needed and its steps depend on their order.
TEST(WebParse, FormField) {
  struct Case {
    const char* body;
    bool ok;
    // Compared only when ok is true. "a%20b+c" must come out as "a b c", since both %20 and +
    // decode to a space.
    const char* value;
  } const cases[] = {
      {"passphrase=abc", true, "abc"},
      {"x=1&passphrase=a%20b+c&y=2", true, "a b c"},
      {"passphrase=", true, ""},
      {"passphrase=%4", false, ""},      // cut escape at the end
      {"passphrase=%zz", false, ""},
      {"passphrase", false, ""},
      {"pass=abc", false, ""},
      {"xpassphrase=abc", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string v;
    EXPECT_EQ(WebFormField(c.body, "passphrase", &v), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.body;
    }
  }
  // One character over the limit and otherwise well formed, so only the length can cause the
  // refusal.
  std::string longValue = "passphrase=" + std::string(kWebFieldMax + 1, 'a'), v;
  EXPECT_FALSE(WebFormField(longValue, "passphrase", &v));
}

TEST(WebParse, CookieSession) {
  // 32 lower-case hex digits; the short and long rows miss that length by exactly one.
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string header;
    bool ok;
  } const cases[] = {
      {"zjsid=" + id, true},
      {"a=b; zjsid=" + id + "; c=d", true},
      {"zjsid=" + id.substr(1), false},          // short
      {"zjsid=" + id + "0", false},              // long
      {"zjsid=0123456789ABCDEF0123456789abcdef", false},  // upper case is not ours
      {"xzjsid=" + id, false},
      {"", false},
      {";;;", false},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(WebCookieSession(c.header, "zjsid", &got), c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(got, id);
    }
  }
}

TEST(WebParse, QueryInt) {
  struct Case {
    const char* q;
    bool ok;
    int v;
  } const cases[] = {{"seconds=600", true, 600}, {"a=1&seconds=3600", true, 3600}, {"seconds=3601", false, 0},
                     {"seconds=-1", false, 0},   {"seconds=1e3", false, 0},        {"seconds=", false, 0},
                     {"seconds=99999999999", false, 0}, {"second=5", false, 0}};
  for (const Case& c : cases) {
    // No row expects -7, so a reader that reports success without storing a number fails the value
    // check.
    int v = -7;
    // The limit is inclusive: 3600 passes and 3601 fails. 99999999999 does not fit a 32-bit int
    // and must be refused, not wrapped.
    EXPECT_EQ(WebQueryInt(c.q, "seconds", 3600, &v), c.ok) << c.q;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.q;
    }
  }
}

TEST(WebParse, KeyRequest) {
  struct Case {
    const char* json;
    bool ok;
    int key;
    // Stays false when "long" is left out, as in the row with key 3.
    bool lp;
  } const cases[] = {
      {"{\"key\":6,\"long\":false}", true, 6, false},
      {" { \"long\" : true , \"key\" : 1 } ", true, 1, true},
      {"{\"key\":3}", true, 3, false},
      {"{\"key\":0}", false, 0, false},
      {"{\"key\":7}", false, 0, false},
      {"{\"key\":12}", false, 0, false},
      {"{\"key\":1.5}", false, 0, false},
      {"{\"key\":\"1\"}", false, 0, false},
      {"{\"key\":1,\"key\":2}", false, 0, false},
      {"{\"key\":1,\"long\":1}", false, 0, false},
      {"{\"key\":1,\"other\":1}", false, 0, false},
      {"{\"long\":true}", false, 0, false},
      {"{\"key\":1} x", false, 0, false},
      {"{\"key\":1,}", false, 0, false},
      {"{}", false, 0, false},
      {"", false, 0, false},
      {"{\"key\":1", false, 0, false},
  };
  for (const Case& c : cases) {
    int k = 0;
    bool lp = false;
    EXPECT_EQ(WebParseKey(c.json, &k, &lp), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(k, c.key) << c.json;
      EXPECT_EQ(lp, c.lp) << c.json;
    }
  }
}

// At most four sessions: a fifth login takes the place of the one idle
// longest; a session idle for 12 h is gone; ids are distinct and random.
TEST(WebSession, LimitExpiryAndClose) {
  WebSessions t;
  std::string ids[5];
  for (int i = 0; i < 5; ++i) {
    // Opening times 1 ms apart make ids[0] clearly the one idle longest when the fifth login needs
    // room.
    ids[i] = WebSessionOpen(&t, 1000 + i);
    ASSERT_TRUE(WebIsSessionId(ids[i]));
    for (int j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
  }
  EXPECT_EQ(WebSessionCount(&t, 2000), kWebSessions);
  EXPECT_EQ(WebSessionFind(&t, ids[0], 2000), nullptr);  // the oldest gave way
  // These lookups also restart the idle clock: ids[1] now counts from 2001 and ids[4] from 2004,
  // which the next two checks rely on.
  for (int i = 1; i < 5; ++i) EXPECT_NE(WebSessionFind(&t, ids[i], 2000 + i), nullptr);
  EXPECT_NE(WebSessionFind(&t, ids[4], 2000 + kWebIdle_ms - 1), nullptr);   // used: kept
  EXPECT_EQ(WebSessionFind(&t, ids[1], 2001 + kWebIdle_ms), nullptr);       // idle 12 h: ended
  EXPECT_TRUE(WebSessionClose(&t, ids[4]));
  // Last used at 1999 + kWebIdle_ms, this session would be only 1001 ms idle here, so it is the
  // close that removed it, not expiry.
  EXPECT_EQ(WebSessionFind(&t, ids[4], 3000 + kWebIdle_ms), nullptr);
  EXPECT_FALSE(WebSessionClose(&t, ids[4]));
  // An empty id must not match an unused slot.
  EXPECT_EQ(WebSessionFind(&t, "", 0), nullptr);
  std::string wrong = ids[2];
  // Changes just the last digit and keeps the id well formed, so a match on the first 31
  // characters is not enough.
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  EXPECT_EQ(WebSessionFind(&t, wrong, 2002), nullptr);
}

}  // namespace
