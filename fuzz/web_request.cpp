// What the web panel reads from a browser by itself: the login form, the
// Cookie header, the query string and the key request. The first byte picks
// the reader; the rest is its input. Each accepted value is checked against
// what the reader promises.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "web/web_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string v;
      if (WebFormField(in, "passphrase", &v) && v.size() > kWebFieldMax) std::abort();
      break;
    }
    case 1: {
      std::string id;
      if (WebCookieSession(in, "zjsid", &id) && !WebIsSessionId(id)) std::abort();
      break;
    }
    case 2: {
      int v = -1;
      if (WebQueryInt(in, "seconds", 3600, &v) && (v < 0 || v > 3600)) std::abort();
      break;
    }
    default: {
      int key = 0;
      bool lp = false;
      if (WebParseKey(in, &key, &lp) && (key < 1 || key > 6)) std::abort();
      break;
    }
  }
  return 0;
}
