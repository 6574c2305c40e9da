/* Preloaded into Hamlib 4.5's ampctl by the station. Its NET ampctl model
 * reads the state dump line by line until a read returns nothing, but the
 * library's reader reports "nothing more" only as a time-out, an error, so
 * that client never opens against any server. Here a time-out while the
 * state dump is being read ends the dump; everything else is the client's own.
 * Hamlib's prototypes are repeated with plain pointers (no Hamlib headers). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

enum { kHamlibTimeout = -5 };
static int reading_dump;

int write_block(void *port, const unsigned char *tx, size_t count) {
  static int (*next)(void *, const unsigned char *, size_t);
  if (!next) next = (int (*)(void *, const unsigned char *, size_t))dlsym(RTLD_NEXT, "write_block");
  reading_dump = count >= 11 && memcmp(tx, "\\dump_state", 11) == 0;
  return next(port, tx, count);
}

int read_string(void *port, unsigned char *rx, size_t rxmax, const char *stopset, int stopset_len,
                int flush_flag, int expected_len) {
  static int (*next)(void *, unsigned char *, size_t, const char *, int, int, int);
  if (!next) next = (int (*)(void *, unsigned char *, size_t, const char *, int, int, int))dlsym(RTLD_NEXT, "read_string");
  int r = next(port, rx, rxmax, stopset, stopset_len, flush_flag, expected_len);
  if (r == kHamlibTimeout && reading_dump) {
    reading_dump = 0;
    if (rxmax > 0) rx[0] = 0;
    return 0;
  }
  return r;
}
