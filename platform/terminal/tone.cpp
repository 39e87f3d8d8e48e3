#include "platform/terminal/tone.hpp"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/terminal/library.hpp"

namespace plat::term {

namespace {

snd_pcm_t* Pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

}  // namespace

// The sound library is loaded when the first tone is opened, not at start-up, which it would
// slow down for a station that may never beep.
struct AlsaCalls {
  std::shared_ptr<const LoadedLibrary> library;
  decltype(&snd_lib_error_set_handler) lib_error_set_handler = nullptr;
  decltype(&snd_pcm_open) pcm_open = nullptr;
  decltype(&snd_config_top) config_top = nullptr;
  decltype(&snd_input_buffer_open) input_buffer_open = nullptr;
  decltype(&snd_config_load) config_load = nullptr;
  decltype(&snd_input_close) input_close = nullptr;
  decltype(&snd_pcm_open_lconf) pcm_open_lconf = nullptr;
  decltype(&snd_config_delete) config_delete = nullptr;
  decltype(&snd_pcm_set_params) pcm_set_params = nullptr;
  decltype(&snd_pcm_close) pcm_close = nullptr;
  decltype(&snd_pcm_state) pcm_state = nullptr;
  decltype(&snd_pcm_writei) pcm_writei = nullptr;
  decltype(&snd_pcm_wait) pcm_wait = nullptr;
  decltype(&snd_pcm_recover) pcm_recover = nullptr;
  decltype(&snd_pcm_start) pcm_start = nullptr;
  decltype(&snd_pcm_nonblock) pcm_nonblock = nullptr;
  decltype(&snd_pcm_drain) pcm_drain = nullptr;
  decltype(&snd_pcm_drop) pcm_drop = nullptr;
  bool ok = false;
};

namespace {

// Every open tone holds a share of the calls, so they outlive it.
std::shared_ptr<const AlsaCalls> Snd() {
  static const auto alsa =
      LoadCalls<AlsaCalls>("libasound.so.2", [](const LoadedLibrary& lib, AlsaCalls& a) {
        bool all = true;
        auto sym = [&](auto& fn, const char* name) { all = lib.Bind(fn, name) && all; };
        sym(a.lib_error_set_handler, "snd_lib_error_set_handler");
        sym(a.pcm_open, "snd_pcm_open");
        sym(a.config_top, "snd_config_top");
        sym(a.input_buffer_open, "snd_input_buffer_open");
        sym(a.config_load, "snd_config_load");
        sym(a.input_close, "snd_input_close");
        sym(a.pcm_open_lconf, "snd_pcm_open_lconf");
        sym(a.config_delete, "snd_config_delete");
        sym(a.pcm_set_params, "snd_pcm_set_params");
        sym(a.pcm_close, "snd_pcm_close");
        sym(a.pcm_state, "snd_pcm_state");
        sym(a.pcm_writei, "snd_pcm_writei");
        sym(a.pcm_wait, "snd_pcm_wait");
        sym(a.pcm_recover, "snd_pcm_recover");
        sym(a.pcm_start, "snd_pcm_start");
        sym(a.pcm_nonblock, "snd_pcm_nonblock");
        sym(a.pcm_drain, "snd_pcm_drain");
        sym(a.pcm_drop, "snd_pcm_drop");
        return all;
      });
  return alsa;
}

void Quiet(const char*, int, const char*, int, const char*, ...) {}

constexpr int16_t kAmplitude = 6000;

}  // namespace

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

AlsaTone::~AlsaTone() { Close(); }

bool AlsaTone::Open(const std::string& name, const std::string& config) {
  Close();
  std::shared_ptr<const AlsaCalls> calls = Snd();
  if (!calls->ok) return false;
  const AlsaCalls& snd = *calls;
  snd.lib_error_set_handler(Quiet);
  snd_pcm_t* pcm = nullptr;
  int e;
  if (config.empty()) {
    e = snd.pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  } else {
    snd_config_t* top = nullptr;
    snd_input_t* in = nullptr;
    e = snd.config_top(&top);
    if (e >= 0) e = snd.input_buffer_open(&in, config.data(), static_cast<ssize_t>(config.size()));
    if (e >= 0) {
      e = snd.config_load(top, in);
      snd.input_close(in);
    }
    if (e >= 0)
      e = snd.pcm_open_lconf(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, top);
    if (top) snd.config_delete(top);
  }
  if (e < 0) return false;
  // A tenth of a second of buffer: short enough that a beep starts when the program asks.
  if (snd.pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         100000) < 0) {
    snd.pcm_close(pcm);
    return false;
  }
  snd_ = std::move(calls);
  pcm_ = pcm;
  phase_ = carry_ = 0;
  return true;
}

bool AlsaTone::Running() const {
  return pcm_ && snd_->pcm_state(Pcm(pcm_)) == SND_PCM_STATE_RUNNING;
}

void AlsaTone::Play(unsigned hz, unsigned ms, int64_t deadlineNs) {
  if (!pcm_) return;
  double exact = double(kRate) * ms / 1000.0 + carry_;
  auto n = static_cast<std::size_t>(exact);
  carry_ = exact - double(n);
  buf_.resize(n);
  double step = hz ? double(hz) / kRate : 0;
  for (std::size_t i = 0; i < n; ++i) {
    buf_[i] = hz ? (phase_ < 0.5 ? kAmplitude : -kAmplitude) : 0;
    phase_ += step;
    if (phase_ >= 1) phase_ -= static_cast<int>(phase_);
  }
  snd_pcm_t* pcm = Pcm(pcm_);
  std::size_t off = 0;
  while (off < n) {
    snd_pcm_sframes_t w = snd_->pcm_writei(pcm, buf_.data() + off, n - off);
    if (w == -EAGAIN) {
      int64_t left = deadlineNs - MonotonicNs();
      if (left <= 0) break;
      snd_->pcm_wait(pcm, static_cast<int>(std::clamp<int64_t>(left / 1000000, 1, 10)));
      continue;
    }
    if (w < 0) {
      // An underrun after a pause is normal; anything the device cannot recover from ends sound.
      if (snd_->pcm_recover(pcm, static_cast<int>(w), 1) < 0) {
        Close();
        return;
      }
      continue;
    }
    off += static_cast<std::size_t>(w);
  }
  if (snd_->pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_->pcm_start(pcm);
}

void AlsaTone::Drain() {
  if (!pcm_) return;
  snd_->pcm_nonblock(Pcm(pcm_), 0);
  snd_->pcm_drain(Pcm(pcm_));
  snd_->pcm_nonblock(Pcm(pcm_), 1);
}

void AlsaTone::Close() {
  if (!pcm_) return;
  snd_->pcm_drop(Pcm(pcm_));
  snd_->pcm_close(Pcm(pcm_));
  pcm_ = nullptr;
  snd_.reset();
}

ToneGenerator::ToneGenerator(std::string device, std::string config, std::function<void()> bell,
                             std::function<bool()> interrupted)
    : device_(std::move(device)),
      config_(std::move(config)),
      bell_(std::move(bell)),
      interrupted_(std::move(interrupted)) {}

bool ToneGenerator::SoundCard() {
  if (!tried_) {
    tried_ = true;
    alsa_.Open(device_, config_);
  }
  return alsa_.IsOpen();
}

void ToneGenerator::On(unsigned hz) {
  hz_ = hz;
  if (hz && !SoundCard() && bell_) bell_();
}

void ToneGenerator::Delay(unsigned ms) {
  const int64_t deadline = MonotonicNs() + int64_t(ms) * 1000000;
  // Silence between tones is queued too, so a two-tone beep keeps its rhythm.
  if (alsa_.IsOpen() && (hz_ || alsa_.Running())) alsa_.Play(hz_, ms, deadline);
  for (;;) {
    if (interrupted_ && interrupted_()) return;
    int64_t left = deadline - MonotonicNs();
    if (left <= 0) return;
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    nanosleep(&ts, nullptr);
  }
}

void ToneGenerator::Close() { alsa_.Close(); }

}  // namespace plat::term
