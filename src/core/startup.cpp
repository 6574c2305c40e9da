#include "core/startup.h"

#include <opus/opus.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "setup/init.h"
#include "tables/band_thresholds.h"
#include "core/save_warning.h"
#include "setup/setup.h"
#include "threads/threads.h"
#include "remote/remote_threads.h"
#include "display/framebuffer.h"
#include "display/png.h"
#include "display/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/save_writer.h"
#include "platform/settings.h"
#include "web/web_server.h"
#include "platform/table_file.h"
#include "radio/interface.h"
#include "state/radio_state.h"
#include "tables/band_table.h"
#include "tables/config_table.h"
#include "tables/fan_table.h"
#include "tables/filter_table.h"
#include "tables/lan_settings.h"
#include "ui/menu.h"
#include "ui/screens.h"

std::atomic<int> waitZOR{5};
std::atomic<int> startInitThread{0};

namespace {

std::atomic<int>* g_runningFlag = nullptr;  // what SIGTERM and SIGINT clear

void on_stop_signal(int) {
  if (g_runningFlag) g_runningFlag->store(0);
}

void install_stop_signals(works* w) {
  g_runningFlag = &w->running;
  table_watch_run_flag(&w->running);  // a stop during start-up ends the table reads too
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a peer that goes away must not end the program
}

// Sleeps up to ms, in short slices, ending early once a stop is asked for
// (SIGTERM during start-up is not held up by its waits).
void sleep_while_running(works* w, int ms) {
  constexpr int kSlice_ms = 100;
  for (int left = ms; left > 0 && w->running.load(); left -= kSlice_ms)
    sleep_ms(left < kSlice_ms ? left : kSlice_ms);
}

// Loads a picture as background and shows it.
void show_picture(works* w, const char* name) {
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  setImageName(w, name);
  getPng(w, 1);
  fbSetBack(w->fb);
  fbRealize(w->fb);
}

// The menus and the first screen.
void build_screens(works* w) {
  InitMenuKelo(w);
  if (!w->fb) return;
  TransceiverParams params{};
  getParameters(&params, w);
  std::lock_guard<std::mutex> lk(w->fb->frameMut);
  LoadButtons(w, params);
}

void join_in_order(works* w) {
  auto flag = [w](int p) { return SetupFlag(w, p) == '1'; };
  char ws = SetupFlag(w, SP_WebSocket);
  const struct {
    ThreadKind kind;
    bool flagged;
    const char* text;
  } steps[] = {
      {TH_KEY, flag(SP_EnableKeyb), "Communicator joined Key end"},
      {TH_FFT, flag(SP_EnableFFT), "Communicator joined FFT end"},
      {TH_LEGGI, flag(SP_EnableRead), "Communicator joined Touch end"},
      {TH_SCRIVI, flag(SP_EnableWrite), "Communicator joined Spi end"},
      {TH_WSOCK, ws == '1' || ws == '2', "Communicator joined Wsocket end"},
      {TH_CAT, flag(SP_EnableCAT), "Communicator joined Cat end"},
      {TH_CATSER, flag(SP_CatFollowerRun), "Communicator joined CatSerial end"},
      {TH_SER, flag(SP_XcvrLinkRun), "Communicator joined Serial end"},
      {TH_LIN, flag(SP_EnableLinear), "Communicator joined Linear end"},
      {TH_TIME, flag(SP_EnableTime), "Communicator joined Time end"},
      {TH_GPIO, flag(SP_EnableGPIO), "Communicator joined GPIO end"},
  };
  // The web panel waits in its library's loop, which only a wake ends.
  WebStop();
  if (JoinThreadKind(TH_WEB)) zlog_info("Communicator joined web end");
  for (const auto& s : steps)
    if (s.flagged && JoinThreadKind(s.kind)) zlog_info("%s", s.text);
  // Threads whose flag was cleared at run time have ended on their own; the
  // countdown and the firmware confirmation end with the run.
  JoinAllThreads();
}

}  // namespace

void LoadThread(works* w) {
  int count = waitZOR;
  while (startInitThread) {
    char text[32];
    {
      std::lock_guard<std::mutex> lk(w->fb->frameMut);
      fbSetBack(w->fb);
    }
    sleep_ms(1000);
    std::snprintf(text, sizeof text, "Loading ...%2d", count);
    {
      std::lock_guard<std::mutex> lk(w->fb->frameMut);
      putString(9, 300, 400, text, 255, 255, 255, w->fb);
      --count;
      fbRealize(w->fb);
    }
    ztrace("Time %s..\n", text);
  }
}

void AggFWThread(works* w) {
  for (int i = 0; i < 30; ++i) {
    if (!w->running) return;  // a stop before the confirmation leaves the marker in place
    sleep_ms(1000);
  }
  ConfirmFirmware(w);
}

void ConfirmFirmware(works*) {
  std::lock_guard<std::mutex> lk(setdir_lock());
  if (setdir_remount_rw() != 0) return;
  if (::unlink(plat_path("/opt/good").c_str()) != 0 && errno != ENOENT) {
    int e = errno;
    zlog_err("can't :rm -f /opt/good >/dev/null 2>&1  ->error %d", e);
    ztrace("can't :rm -f /opt/good >/dev/null 2>&1  ->error %d\n", e);
  }
  setdir_remount_ro();
  ztrace("--------- END THREAD AGG FW!!!\n");
}

namespace {

// Audio falls back to raw PCM: whichever coder was made goes, so no failure
// path leaves one behind.
void drop_opus_coders(works* w) {
  if (w->remote.opusEnc) opus_encoder_destroy(w->remote.opusEnc);
  if (w->remote.opusDec) opus_decoder_destroy(w->remote.opusDec);
  w->remote.opusEnc = nullptr;
  w->remote.opusDec = nullptr;
  w->remote.opusBitrate = 0;
}

}  // namespace

void CreateOpusCoders(works* w) {
  if (w->remote.opusBitrate <= 0) return;
  int err = 0;
  w->remote.opusEnc = opus_encoder_create(w->remote.sampleRate, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || !w->remote.opusEnc) {
    zlog_err("failed to create an encoder: %s", opus_strerror(err));
    w->remote.opusEnc = nullptr;
    drop_opus_coders(w);
    return;
  }
  err = opus_encoder_ctl(w->remote.opusEnc, OPUS_SET_BITRATE(int(w->remote.opusBitrate)));
  if (err != OPUS_OK) {
    zlog_err("failed to set bitrate: %s", opus_strerror(err));
    drop_opus_coders(w);
    return;  // raw PCM: no decoder either
  }
  w->remote.opusDec = opus_decoder_create(w->remote.sampleRate, 2, &err);
  if (err != OPUS_OK || !w->remote.opusDec) {
    zlog_err("failed to create decoder: %s", opus_strerror(err));
    w->remote.opusDec = nullptr;
    drop_opus_coders(w);
  }
}

// Whatever coders exist go, even when AudioCompress was turned off since
// they were made.
void DestroyOpusCoders(works* w) {
  const int bitrate = w->remote.opusBitrate;
  drop_opus_coders(w);
  w->remote.opusBitrate = bitrate;
}

void DrawClosingScreen(works* w) {
  fbSetBack(w->fb);
  // The message at its place, in a size that keeps it on the screen.
  const char* text = "Error! Close Program! Restart hw.";
  putString(TTFFitSlot(9, text, 796 - 330), 330, 400, text, 255, 255, 255, w->fb);
}

int zorjib_main(int argc, char** argv) {
  if (plat_settings_init(argc, argv) != 0) return 2;

  // Everything that lives for the whole run lives in this frame.
  static works w;  // large: kept out of the stack, still never freed before exit
  UnitParts parts;
  static uint32_t spectrumBuf[2][1024];
  SpectrumRecord spectrum{};

  ztrace("START Main ----------------------------------------------------------------\n");
  ztrace("ZOR JIB version %s\n", kProgramVersion);
  zlog_info("ZOR JIB version %s", kProgramVersion);

  FrameBuffer* fb = fbInit();
  if (!fb) {
    // Without a panel the unit still controls and protects the amplifier.
    zlog_err("no framebuffer: drawing off screen");
    fb = fbCreateMemory(kFbFileWidth, kFbFileHeight, 4);
  }
  std::strncpy(w.version, kProgramVersion, sizeof w.version - 1);
  w.fb = fb;
  for (auto& slot : w.link.CMDLinear) slot = 0;
  w.link.PNTIn_CMDLinear = 0;
  w.link.PNTOut_CMDLinear = 0;
  w.link.resetAck = 0;
  AttachUnitParts(&w, &parts);
  InstallUnitOps(&w);

  InitGlobalVar(&w);
  install_stop_signals(&w);
  atomic_cleanup_at_start();  // temporary files of writes cut short (power cut, kill)
  // From here on saves go to the writer thread: no key or frame waits on the card.
  SaveWarningInstall(&w);
  save_writer_start();
  CntIP = CntDNS = CntNetMask = CntGateway = 3;
  ReadConfigFile(&w);  // band configuration
  InitMicroCmd(&w);
  ReadVentolaFile(&w);
  LoadTabFiltri(&w);
  readSetup(&w);
  LoadAllBankTable(&w, w.tables.bank.load());
  w.amp.bandChangeMem = -1;
  ztrace("ModeWorkIdx %i \n", int(w.tables.modeWorkIdx));

  std::memset(spectrum.state, 0, sizeof spectrum.state);
  spectrum.line[0] = spectrumBuf[0];
  spectrum.line[1] = spectrumBuf[1];
  w.spectrum = &spectrum;

  ReadLanParam(&w);
  TTFLoadAll();

  StartThreadGPIO(&w);
  StartThreadLinear(&w);
  sleep_while_running(&w, 1000);

  waitZOR = 5;
  w.screen.lastKeyTime_s = clock_ms() / 1000;
  show_picture(&w, w.amp.variantPower == '1' ? "start120" : "start");

  startInitThread = 1;
  StartThreadKind(&w, TH_INIT, LoadThread);
  sleep_while_running(&w, (waitZOR + 1) * 1000);
  startInitThread = 0;
  StartThreadKind(&w, TH_AGGFW, AggFWThread);

  show_picture(&w, "statusB");
  build_screens(&w);

  TransceiverParams copy;
  getParameters(&copy, &w);
  w.amp.freq_hz = uint32_t(copy.activeFreq);

  CreateOpusCoders(&w);
  StartThreadKeyb(&w);
  StartThreadSoket(&w);
  // Only the start-up's own start ends the program on a missing port.
  if (SetupFlag(&w, SP_XcvrLinkRun) == '1') w.radio.serOpenFailExit = 1;
  StartThreadZOR(&w);
  if (SetupFlag(&w, SP_EnableWrite) == '1' || SetupFlag(&w, SP_EnableRead) == '1' ||
      SetupFlag(&w, SP_EnableCAT) == '1' || SetupFlag(&w, SP_EnableFFT) == '1') {
    ExitThreadRemote(&w);
    StartThreadCommRemote(&w);
    sleep_ms(2000);
    w.remote.started = 1;
  }
  StartThreadCATserial(&w);
  StartThreadTimer(&w);
  StartThreadAmpctl(&w);
  StartThreadWeb(&w);

  while (w.running) sleep_ms(1000);

  ztrace("Close..\n");
  {
    std::lock_guard<std::mutex> lk(w.fb->frameMut);
    setImageName(&w, "start");
    getPng(&w, 1);
    fbSetBack(w.fb);
    fbRealize(w.fb);
    DrawClosingScreen(&w);
    fbRealize(w.fb);
  }
  sleep_ms(2000);
  zlog_info("Communicator operations end");
  join_in_order(&w);
  save_writer_stop();  // after every thread that saves: what they left pending is written
  DestroyOpusCoders(&w);
  ztrace("Closed!\n");
  return 0;
}
