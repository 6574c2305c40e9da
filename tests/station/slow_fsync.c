/* Preloaded into the unit by the slow-card tests: every fsync and fdatasync
 * takes 300 to 800 ms, as on a worn SD card, and then does its real work.
 * While the file named by ZJ_FSYNC_FAIL_FLAG exists, they fail with EIO
 * instead (a card that no longer takes writes). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void card_delay(void) {
  /* rand_r on a per-thread seed: the writer and any other thread apart */
  static __thread unsigned seed;
  if (seed == 0) seed = (unsigned)getpid() ^ (unsigned)(size_t)&seed;
  long ms = 300 + (long)(rand_r(&seed) % 501);
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static int card_failing(void) {
  const char* flag = getenv("ZJ_FSYNC_FAIL_FLAG");
  return flag && *flag && access(flag, F_OK) == 0;
}

/* The slow card's part of a sync, then the real call (next) unless it fails. */
static int slow_sync(int (*next)(int), int fd) {
  int e = errno;
  card_delay();
  if (card_failing()) {
    errno = EIO;
    return -1;
  }
  errno = e;
  return next(fd);
}

int fsync(int fd) {
  static int (*next)(int);
  if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return slow_sync(next, fd);
}

int fdatasync(int fd) {
  static int (*next)(int);
  if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return slow_sync(next, fd);
}
