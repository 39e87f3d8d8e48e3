// The tone generator: a square wave on the sound card when one can be opened, else the terminal
// bell; the delays are slept, never spun, and last the time asked either way.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::term {

struct AlsaCalls;

// One ALSA playback stream, mono 16-bit.
class AlsaTone {
 public:
  static constexpr unsigned kRate = 48000;
  ~AlsaTone();
  // Opens the PCM `name`, from `config` (ALSA configuration text) instead of the system's
  // configuration when given. Errors are not printed: the screen belongs to the program.
  bool Open(const std::string& name, const std::string& config = {});
  bool IsOpen() const { return pcm_ != nullptr; }
  bool Running() const;
  // Queues ms of the tone (hz 0: silence) after what is queued, giving up on what the device has
  // not taken by deadlineNs (CLOCK_MONOTONIC).
  void Play(unsigned hz, unsigned ms, int64_t deadlineNs);
  void Drain();  // plays out what is queued
  void Close();  // drops what is queued

 private:
  std::shared_ptr<const AlsaCalls> snd_;  // held while the stream is open
  void* pcm_ = nullptr;
  double phase_ = 0;  // of the square wave, 0..1
  double carry_ = 0;  // fractions of a sample left from the last Play
  std::vector<int16_t> buf_;
};

int64_t MonotonicNs();

class ToneGenerator {
 public:
  // bell rings the terminal; interrupted says a delay should end now (a signal is due).
  ToneGenerator(std::string device, std::string config, std::function<void()> bell,
                std::function<bool()> interrupted);
  void On(unsigned hz);
  void Off() { hz_ = 0; }
  void Delay(unsigned ms);
  bool SoundCard();  // opens the device the first time
  void Close();
  AlsaTone& Alsa() { return alsa_; }

 private:
  std::string device_, config_;
  std::function<void()> bell_;
  std::function<bool()> interrupted_;
  AlsaTone alsa_;
  bool tried_ = false;
  unsigned hz_ = 0;
};

}  // namespace plat::term
