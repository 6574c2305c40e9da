// Emulated USB sound card, loaded by ALSA as an external PCM plugin
// (pcm_type.zjcard { lib ".../libasound_module_pcm_zjcard.so" }).
//
// It keeps real time the way a card does: its hardware pointer moves at the
// granted rate from the start, it wakes poll once a period through a timerfd,
// and it reports an under-run (playback drained) or an over-run (capture not
// read for a whole buffer) as -EPIPE. Capture delivers silence and playback
// discards the samples: ALSA's own `file` plugin stacked on top gives the
// samples from or into files. The card is "unplugged" while the file named by
// its `unplug` option exists: every call then fails with -ENODEV.
//
// Options (both optional): unplug "PATH"; stamp "PATH", a file that receives
// the monotonic time of each start in nanoseconds (benchmarks take the moment
// a captured frame was complete from it).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int tfd;                  // period timer, the poll descriptor
  int running;              // started and not stopped
  uint64_t start_ns;        // monotonic time of the start
  snd_pcm_uframes_t avail_min;
  char unplug[512];         // fault file; empty: never unplugged
  char stamp[512];          // start-time file; empty: none
} zjcard;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static int unplugged(const zjcard* c) { return c->unplug[0] && access(c->unplug, F_OK) == 0; }

// An unplugged card is disconnected for good, as a USB device that has gone:
// every later call on it fails with -ENODEV.
static int gone(zjcard* c) {
  if (!unplugged(c)) return 0;
  snd_pcm_ioplug_set_state(&c->io, SND_PCM_STATE_DISCONNECTED);
  return 1;
}

// Frames the card has moved since the start.
static snd_pcm_uframes_t hw_frames(const zjcard* c) {
  if (!c->running) return c->io.hw_ptr;
  return (snd_pcm_uframes_t)((now_ns() - c->start_ns) * (uint64_t)c->io.rate / 1000000000ull);
}

// Frames the application may move now, or -EPIPE after an under-/over-run.
static snd_pcm_sframes_t card_avail(const zjcard* c) {
  snd_pcm_uframes_t hw = hw_frames(c), appl = c->io.appl_ptr, buf = c->io.buffer_size;
  if (c->io.stream == SND_PCM_STREAM_PLAYBACK) {
    if (c->running && hw > appl) return -EPIPE;
    return (snd_pcm_sframes_t)(buf - (appl - (c->running ? hw : c->io.hw_ptr)));
  }
  if (hw - appl > buf) return -EPIPE;
  return (snd_pcm_sframes_t)(hw - appl);
}

static void arm_timer(zjcard* c) {
  struct itimerspec its;
  memset(&its, 0, sizeof its);
  if (c->io.rate && c->io.period_size) {
    uint64_t ns = (uint64_t)c->io.period_size * 1000000000ull / c->io.rate;
    its.it_interval.tv_sec = (time_t)(ns / 1000000000ull);
    its.it_interval.tv_nsec = (long)(ns % 1000000000ull);
    its.it_value = its.it_interval;
  }
  timerfd_settime(c->tfd, 0, &its, NULL);
}

static int zj_start(snd_pcm_ioplug_t* io) {
  zjcard* c = io->private_data;
  if (gone(c)) return -ENODEV;
  c->start_ns = now_ns();
  c->running = 1;
  arm_timer(c);  // period wake-ups in step with the start, as a card's interrupts are
  if (c->stamp[0]) {
    FILE* f = fopen(c->stamp, "w");
    if (f) {
      fprintf(f, "%llu\n", (unsigned long long)c->start_ns);
      fclose(f);
    }
  }
  return 0;
}

static int zj_stop(snd_pcm_ioplug_t* io) {
  zjcard* c = io->private_data;
  c->running = 0;
  return 0;
}

static snd_pcm_sframes_t zj_pointer(snd_pcm_ioplug_t* io) {
  zjcard* c = io->private_data;
  // Gone: the position stands still (a negative one would read as an
  // under-run); the disconnected state gives every caller -ENODEV.
  if (gone(c)) return (snd_pcm_sframes_t)io->hw_ptr;
  // While draining, the card stops where the written samples end.
  if (io->state == SND_PCM_STATE_DRAINING && hw_frames(c) >= io->appl_ptr) return (snd_pcm_sframes_t)io->appl_ptr;
  if (card_avail(c) < 0) return -EPIPE;
  // Cumulative position (boundary wrap-around asked for at creation).
  return (snd_pcm_sframes_t)hw_frames(c);
}

static snd_pcm_sframes_t zj_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  zjcard* c = io->private_data;
  if (gone(c)) return -ENODEV;
  if (io->stream == SND_PCM_STREAM_CAPTURE)
    snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
  return (snd_pcm_sframes_t)size;
}

static int zj_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params) {
  (void)params;
  zjcard* c = io->private_data;
  c->avail_min = io->period_size;
  arm_timer(c);
  return 0;
}

static int zj_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  zjcard* c = io->private_data;
  snd_pcm_uframes_t m = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &m) == 0 && m > 0) c->avail_min = m;
  return 0;
}

static int zj_prepare(snd_pcm_ioplug_t* io) {
  zjcard* c = io->private_data;
  c->running = 0;
  return gone(c) ? -ENODEV : 0;
}

static int zj_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                           unsigned short* revents) {
  zjcard* c = io->private_data;
  uint64_t ticks;
  (void)pfd;
  (void)nfds;
  while (read(c->tfd, &ticks, sizeof ticks) > 0) {
  }
  snd_pcm_sframes_t a = card_avail(c);
  unsigned short ready = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
  if (gone(c) || a < 0) *revents = ready | POLLERR;
  else *revents = (snd_pcm_uframes_t)a >= c->avail_min ? ready : 0;
  return 0;
}

static int zj_close(snd_pcm_ioplug_t* io) {
  zjcard* c = io->private_data;
  close(c->tfd);
  free(c);
  return 0;
}

static const snd_pcm_ioplug_callback_t zj_callbacks = {
    .start = zj_start,
    .stop = zj_stop,
    .pointer = zj_pointer,
    .transfer = zj_transfer,
    .close = zj_close,
    .hw_params = zj_hw_params,
    .sw_params = zj_sw_params,
    .prepare = zj_prepare,
    .poll_revents = zj_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(zjcard) {
  snd_config_iterator_t i, next;
  const char* unplug = NULL;
  const char* stamp = NULL;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "unplug")) {
      if (snd_config_get_string(n, &unplug) < 0) return -EINVAL;
      continue;
    }
    if (!strcmp(id, "stamp")) {
      if (snd_config_get_string(n, &stamp) < 0) return -EINVAL;
      continue;
    }
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  zjcard* c = calloc(1, sizeof *c);
  if (!c) return -ENOMEM;
  if (unplug) strncpy(c->unplug, unplug, sizeof c->unplug - 1);
  if (stamp) strncpy(c->stamp, stamp, sizeof c->stamp - 1);
  if (unplugged(c)) {
    free(c);
    return -ENODEV;
  }
  c->tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (c->tfd < 0) {
    free(c);
    return -errno;
  }
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "ZorJib emulated USB sound card";
  c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  c->io.poll_fd = c->tfd;
  c->io.poll_events = POLLIN;
  c->io.mmap_rw = 0;
  c->io.callback = &zj_callbacks;
  c->io.private_data = c;
  int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (err < 0) {
    close(c->tfd);
    free(c);
    return err;
  }
  static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 48000, 48000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1 << 22)) < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  *pcmp = c->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(zjcard);
