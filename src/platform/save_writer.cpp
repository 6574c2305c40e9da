#include "platform/save_writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/files.h"

namespace {

constexpr int kExitFlush_ms = 10000;

struct SaveJob {
  std::function<int(bool*)> task;  // a save that brackets its own write; else content or removal
  bool remove = false;
  std::string content;
  int mode = 0644;
};

struct SaveWriter {
  std::mutex mut;                        // guards everything below
  std::condition_variable work;          // a save queued, or the stop asked for
  std::condition_variable idle;          // the queue drained
  std::deque<std::string> order;         // paths pending, oldest first, each once
  std::map<std::string, SaveJob> jobs;   // the newest save of each pending path
  std::string busyPath;                  // the save being written ("" none)
  SaveJob busy;
  bool running = false;                  // the writer thread takes saves
  bool stopAsked = false;
  std::thread thread;
  SaveReportFn report = nullptr;
  void* reportCtx = nullptr;
};

// Never destroyed: a save may come from a thread still running at exit.
SaveWriter& writer() {
  static SaveWriter* w = new SaveWriter;
  return *w;
}

// Writes or removes one file; its result, with *written true when the file
// on disk is what was handed over. Runs without the writer's lock.
int run_job(const std::string& path, const SaveJob& job, bool* written) {
  if (job.task) return job.task(written);
  const int rc = job.remove ? setdir_remove(path.c_str())
                            : setdir_write(
                                  path.c_str(),
                                  [&job](FILE* f) {
                                    return std::fwrite(job.content.data(), 1, job.content.size(), f) ==
                                           job.content.size();
                                  },
                                  job.mode);
  *written = rc == 0;
  return rc;
}

void report(SaveWriter& w, const std::string& path, bool written) {
  SaveReportFn fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> lk(w.mut);
    fn = w.report;
    ctx = w.reportCtx;
  }
  if (fn) fn(ctx, path.c_str(), written);
}

void writer_loop(SaveWriter* w) {
  std::unique_lock<std::mutex> lk(w->mut);
  for (;;) {
    w->work.wait(lk, [w] { return w->stopAsked || !w->order.empty(); });
    if (w->order.empty()) break;  // stop asked and everything written
    w->busyPath = w->order.front();
    w->order.pop_front();
    auto it = w->jobs.find(w->busyPath);
    w->busy = std::move(it->second);
    w->jobs.erase(it);
    const std::string path = w->busyPath;
    lk.unlock();
    bool written = false;
    run_job(path, w->busy, &written);
    report(*w, path, written);
    lk.lock();
    w->busyPath.clear();
    w->busy = SaveJob{};
    if (w->order.empty()) w->idle.notify_all();
  }
  w->running = false;
  w->idle.notify_all();
}

int hand_over(const std::string& path, SaveJob job) {
  SaveWriter& w = writer();
  {
    std::lock_guard<std::mutex> lk(w.mut);
    if (w.running) {
      auto it = w.jobs.find(path);
      if (it == w.jobs.end()) {
        w.order.push_back(path);
        w.jobs.emplace(path, std::move(job));
      } else {
        it->second = std::move(job);  // keeps its place in the queue
      }
      w.work.notify_one();
      return 0;
    }
  }
  bool written = false;
  const int rc = run_job(path, job, &written);
  report(w, path, written);
  return rc;
}

}  // namespace

void save_writer_set_report(SaveReportFn fn, void* ctx) {
  SaveWriter& w = writer();
  std::lock_guard<std::mutex> lk(w.mut);
  w.report = fn;
  w.reportCtx = ctx;
}

// A program that ends by exit() rather than by its orderly stop still gets
// what it handed over onto the disk, as far as a slow card allows.
namespace {
void flush_at_exit() { save_writer_wait_idle(kExitFlush_ms); }
}  // namespace

void save_writer_start() {
  SaveWriter& w = writer();
  std::lock_guard<std::mutex> lk(w.mut);
  if (w.running || w.thread.joinable()) return;
  static bool atExit = false;
  if (!atExit) atExit = std::atexit(flush_at_exit) == 0;
  w.stopAsked = false;
  w.running = true;
  w.thread = std::thread(writer_loop, &w);
}

void save_writer_stop() {
  SaveWriter& w = writer();
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(w.mut);
    w.stopAsked = true;
    w.work.notify_all();
    t = std::move(w.thread);
  }
  if (t.joinable()) t.join();
}

bool save_writer_wait_idle(int timeout_ms) {
  SaveWriter& w = writer();
  std::unique_lock<std::mutex> lk(w.mut);
  return w.idle.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                         [&w] { return w.order.empty() && w.busyPath.empty(); });
}

int save_file(const std::string& sys_path, std::string content, int mode) {
  SaveJob job;
  job.content = std::move(content);
  job.mode = mode;
  return hand_over(sys_path, std::move(job));
}

int save_remove(const std::string& sys_path) {
  SaveJob job;
  job.remove = true;
  return hand_over(sys_path, std::move(job));
}

int save_task(const std::string& sys_path, std::function<int(bool* written)> task) {
  SaveJob job;
  job.task = std::move(task);
  return hand_over(sys_path, std::move(job));
}

int save_pending(const std::string& sys_path, std::string* out) {
  SaveWriter& w = writer();
  std::lock_guard<std::mutex> lk(w.mut);
  const SaveJob* job = nullptr;
  auto it = w.jobs.find(sys_path);
  if (it != w.jobs.end()) job = &it->second;
  else if (!w.busyPath.empty() && w.busyPath == sys_path) job = &w.busy;
  if (!job || job->task) return 0;
  if (job->remove) return -1;
  if (out) *out = job->content;
  return 1;
}
