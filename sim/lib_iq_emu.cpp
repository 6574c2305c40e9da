/*
 * Builds blocks of I/Q samples from tones and noise and streams them at a steady pace to one
 * connected unit over a Unix socket. A single thread owns the sockets and runs the loop: take a
 * plug or unplug request, wait in poll, accept a unit, send the frame that is due. Callers change
 * tones, offsets and faults under a mutex, and the thread copies them when it needs them.
 * Plugging, unplugging and stopping also write a byte to a pipe, since the thread may be asleep in
 * poll without a time limit.
 */
#include "iq_emu.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace zjsim {

namespace {

constexpr int kWords = 8192;
constexpr int kHeader = 8;
constexpr double kFullScale = 2147483647.0;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// out must hold 32768 bytes. The same arguments give the same bytes, since the noise generator is
// seeded afresh in each call.
void iq_make_block(const std::vector<IqTone>& tones, double noise_dbfs, uint64_t first_sample, uint32_t seed,
                   uint8_t* out) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  // Level to amplitude: -20 dBFS is 0.1 of full scale; the default noise of -100 dBFS is 0.00001
  // of it, a deviation of about 21475.
  const double sigma = noise_dbfs < -300 ? 0.0 : std::pow(10.0, noise_dbfs / 20.0) * kFullScale;
  for (int i = 0; i < kWords / 2; ++i) {
    const uint64_t n = first_sample + uint64_t(i);
    double re = 0, im = 0;
    for (const IqTone& tone : tones) {
      const double a = std::pow(10.0, tone.dbfs / 20.0) * kFullScale;
      // Whole cycles per 4096 samples repeat exactly: the phase stays small.
      const double ph = 2.0 * M_PI * tone.bin * double(n % 4096) / 4096.0 +
                        2.0 * M_PI * tone.bin * double(n / 4096);
      re += a * std::cos(ph);
      im += a * std::sin(ph);
    }
    if (sigma > 0) {
      re += sigma * g(rng);
      im += sigma * g(rng);
    }
    // Tones and noise can add up past full scale; clamping saturates the word, where a plain
    // conversion could not hold the value.
    const int32_t wi = int32_t(std::clamp(std::lround(re), -2147483647L, 2147483647L));
    const int32_t wq = int32_t(std::clamp(std::lround(im), -2147483647L, 2147483647L));
    std::memcpy(out + 8 * i, &wi, 4);
    std::memcpy(out + 8 * i + 4, &wq, 4);
  }
}

struct IqEmu::Impl {
  IqEmuOptions opt;
  mutable std::mutex mut;  // everything below but the thread's own
  std::string error;
  std::vector<IqTone> tones;
  double noise_dbfs;
  float offsets[3];
  bool silent = false;
  int short_words = 0;
  int fail_count = 0, fail_status = 1;
  int oversize_count = 0;
  bool want_unplug = false, want_plug = false;
  std::atomic<bool> is_connected{false};
  std::atomic<uint64_t> blocks{0}, accepted{0};

  std::thread th;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  // Thread's own.
  int lfd = -1, cfd = -1;
  uint64_t sample = 0;
  std::mt19937 rng;

  // Ends the thread's poll early. A full pipe loses the byte without harm, as the bytes already in
  // it make poll return.
  void poke() {
    char c = 1;
    if (wake[1] >= 0 && ::write(wake[1], &c, 1) < 0) {
    }
  }

  bool listen_now(std::string* why) {
    ::unlink(opt.socket_path.c_str());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (opt.socket_path.size() >= sizeof a.sun_path) {
      *why = "socket path too long";
      return false;
    }
    std::memcpy(a.sun_path, opt.socket_path.c_str(), opt.socket_path.size() + 1);
    lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 2) != 0) {
      *why = std::string("listen: ") + std::strerror(errno);
      if (lfd >= 0) ::close(lfd);
      lfd = -1;
      return false;
    }
    return true;
  }

  void drop_connection() {
    if (cfd >= 0) ::close(cfd);
    cfd = -1;
    is_connected = false;
  }

  void unlisten() {
    drop_connection();
    if (lfd >= 0) ::close(lfd);
    lfd = -1;
    ::unlink(opt.socket_path.c_str());
  }

  // Writes all bytes, waiting for room; false when the unit went away or a stop came.
  bool send_all(const uint8_t* p, size_t n) {
    // A partial send is normal on a non-blocking socket: p and n move on by what was taken. A unit
    // that does not read holds the thread here until room, a command or a stop comes.
    while (n > 0) {
      pollfd f[2] = {{cfd, POLLOUT, 0}, {wake[0], POLLIN, 0}};
      if (::poll(f, 2, 500) < 0 && errno != EINTR) return false;
      if (stop) return false;
      // The byte stays in the pipe, so the next poll in run() returns at once and the loop goes on
      // to the request.
      if (f[1].revents & POLLIN) return false;  // a command: the frame is dropped with the line
      if (!(f[0].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      // Without MSG_NOSIGNAL a unit that has closed its end would raise SIGPIPE, which by default
      // ends the process.
      const ssize_t k = ::send(cfd, p, n, MSG_NOSIGNAL);
      if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (k <= 0) return false;
      p += k;
      n -= size_t(k);
    }
    return true;
  }

  void on_accept() {
    int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    if (cfd >= 0) {  // one unit at a time
      ::close(c);
      return;
    }
    cfd = c;
    uint8_t hello[16] = {'Z', 'I', 'Q', '1'};
    {
      std::lock_guard<std::mutex> lk(mut);
      // Three 4-byte floats fill bytes 4 to 15 of the hello.
      std::memcpy(hello + 4, offsets, 12);
    }
    if (!send_all(hello, sizeof hello)) return drop_connection();
    is_connected = true;
    accepted.fetch_add(1);
  }

  void send_frame() {
    std::vector<IqTone> t;
    double noise;
    int words = kWords, status = 0;
    bool oversize = false;
    {
      // Settings are copied so that building and sending run without the lock; a slow unit does
      // not hold up a setter.
      std::lock_guard<std::mutex> lk(mut);
      // Silence comes before the counters: pending faults and the sample number wait until it
      // ends.
      if (silent) return;
      t = tones;
      noise = noise_dbfs;
      if (short_words > 0) words = std::min(short_words, kWords);
      if (fail_count > 0) {
        --fail_count;
        status = fail_status;
        // A failed transfer carries only the header, with a byte count of 0, and uses up no sample
        // numbers.
        words = 0;
      } else if (oversize_count > 0) {
        --oversize_count;
        oversize = true;
      }
    }
    std::vector<uint8_t> f(kHeader + kWords * 4 + (oversize ? 4096 : 0), 0);
    if (status == 0) {
      iq_make_block(t, noise, sample, uint32_t(rng()), f.data() + kHeader);
      // Advances a whole block even when fewer words are sent, so a short block leaves a gap in
      // the phase. With short_words at 100, 400 bytes go out and 4096 samples pass.
      sample += kWords / 2;
    }
    // The extra 4096 bytes are really sent, as zeros: 36864 announced and 36864 written, so the
    // next header still follows in its place.
    const uint32_t len = oversize ? uint32_t(kWords * 4 + 4096) : uint32_t(words * 4);
    put32(f.data(), uint32_t(status));
    put32(f.data() + 4, len);
    if (!send_all(f.data(), kHeader + len)) return drop_connection();
    if (status == 0) blocks.fetch_add(1);
  }

  void run() {
    int64_t due = now_ms();
    while (!stop) {
      {
        std::unique_lock<std::mutex> lk(mut);
        // One request per pass. Its flag is set before the wake byte is written, so a second
        // request still finds poll ready and is taken in the next pass.
        if (want_unplug) {
          want_unplug = false;
          lk.unlock();
          unlisten();
        } else if (want_plug) {
          want_plug = false;
          lk.unlock();
          std::string why;
          if (lfd < 0 && !listen_now(&why)) {
            std::lock_guard<std::mutex> lk2(mut);
            error = why;
          }
        }
      }
      pollfd f[2] = {{wake[0], POLLIN, 0}, {lfd, POLLIN, 0}};
      // Without a unit there is nothing to send: wait for one (or a command).
      const int wait = cfd < 0 ? -1 : int(std::max<int64_t>(0, due - now_ms()));
      ::poll(f, lfd >= 0 ? 2 : 1, wait);
      if (f[0].revents & POLLIN) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (lfd >= 0 && (f[1].revents & POLLIN)) {
        on_accept();
        due = now_ms() + opt.block_period_ms;
      }
      if (now_ms() >= due) {
        // Steps from the due time, not from now, so small delays do not add up: due at 1000 and
        // served at 1003, the next block is due at 1021.
        due += opt.block_period_ms;
        if (due < now_ms()) due = now_ms() + opt.block_period_ms;  // a stall is not made up in a burst
        if (cfd >= 0) send_frame();
      }
    }
    unlisten();
  }
};

IqEmu::IqEmu(const IqEmuOptions& opts) : d_(new Impl) {
  d_->opt = opts;
  d_->tones = opts.tones;
  d_->noise_dbfs = opts.noise_dbfs;
  std::memcpy(d_->offsets, opts.offsets_db, sizeof d_->offsets);
  // Seeds the generator that hands each block its noise seed, so equal seeds repeat the same
  // noise.
  d_->rng.seed(opts.seed);
}

IqEmu::~IqEmu() { stop(); }

bool IqEmu::start() {
  if (d_->th.joinable()) return true;
  if (::pipe2(d_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    d_->error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::string why;
  if (!d_->listen_now(&why)) {
    std::lock_guard<std::mutex> lk(d_->mut);
    d_->error = why;
    return false;
  }
  d_->stop = false;
  d_->th = std::thread([this] { d_->run(); });
  return true;
}

void IqEmu::stop() {
  if (!d_->th.joinable()) return;
  d_->stop = true;
  d_->poke();
  d_->th.join();
  // The pipe is closed only after the join, as the thread polls it to the end.
  for (int& fd : d_->wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::string IqEmu::last_error() const {
  std::lock_guard<std::mutex> lk(d_->mut);
  return d_->error;
}

void IqEmu::set_tones(const std::vector<IqTone>& tones, double noise_dbfs) {
  std::lock_guard<std::mutex> lk(d_->mut);
  d_->tones = tones;
  d_->noise_dbfs = noise_dbfs;
}

void IqEmu::set_offsets(float global_db, float lp_db, float att_db) {
  std::lock_guard<std::mutex> lk(d_->mut);
  d_->offsets[0] = global_db;
  d_->offsets[1] = lp_db;
  d_->offsets[2] = att_db;
}

void IqEmu::set_silent(bool silent) {
  std::lock_guard<std::mutex> lk(d_->mut);
  d_->silent = silent;
}

void IqEmu::set_short_words(int words) {
  std::lock_guard<std::mutex> lk(d_->mut);
  d_->short_words = std::max(0, words);
}

void IqEmu::send_failures(int count, int status) {
  std::lock_guard<std::mutex> lk(d_->mut);
  d_->fail_count = count;
  d_->fail_status = status;
}

void IqEmu::send_oversized(int count) {
  std::lock_guard<std::mutex> lk(d_->mut);
  d_->oversize_count = count;
}

void IqEmu::unplug() {
  {
    std::lock_guard<std::mutex> lk(d_->mut);
    d_->want_unplug = true;
  }
  // Returns without waiting: the thread closes the connection and removes the socket afterwards.
  d_->poke();
}

bool IqEmu::plug() {
  {
    std::lock_guard<std::mutex> lk(d_->mut);
    d_->want_plug = true;
  }
  d_->poke();
  // True means that the request was queued; a failure to listen shows up in last_error().
  return true;
}

bool IqEmu::connected() const { return d_->is_connected.load(); }
uint64_t IqEmu::blocks_sent() const { return d_->blocks.load(); }
uint64_t IqEmu::connections() const { return d_->accepted.load(); }

}  // namespace zjsim
