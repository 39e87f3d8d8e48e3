#include "tests/support/scripted_backend.hpp"

namespace test {

using plat::InputEvent;

void ScriptedBackend::Key(uint8_t ch) {
  InputEvent e;
  e.ch = ch;
  script_.push_back({e});
}

void ScriptedBackend::Keys(std::string_view cp866) {
  for (char c : cp866) Key(static_cast<uint8_t>(c));
}

void ScriptedBackend::ExtKey(uint8_t scan) {
  InputEvent e;
  e.ch = 0;
  e.scan = scan;
  script_.push_back({e});
}

void ScriptedBackend::MouseAt(int col, int row, uint8_t buttons) {
  MouseUnits(col * 8, row * 8, buttons);
}

void ScriptedBackend::MouseUnits(int x, int y, uint8_t buttons) {
  InputEvent e;
  e.kind = InputEvent::Mouse;
  e.x = x;
  e.y = y;
  e.buttons = buttons;
  script_.push_back({e});
}

void ScriptedBackend::ClickAt(int col, int row) {
  InputEvent e;
  e.kind = InputEvent::Mouse;
  e.x = col * 8;
  e.y = row * 8;
  e.buttons = 1;
  InputEvent up = e;
  up.buttons = 0;
  script_.push_back({e, up});
}

void ScriptedBackend::Join() {
  if (script_.size() < 2) return;
  std::vector<InputEvent> last = std::move(script_.back());
  if (advance_.size() == script_.size()) {
    int64_t us = advance_.back();
    advance_.pop_back();
    advance_.back() += us;
  }
  if (unwaited_.size() == script_.size()) unwaited_.pop_back();
  script_.pop_back();
  script_.back().insert(script_.back().end(), last.begin(), last.end());
}

void ScriptedBackend::Burst(std::string_view cp866) {
  std::vector<InputEvent> batch;
  for (char c : cp866) {
    InputEvent e;
    e.ch = static_cast<uint8_t>(c);
    batch.push_back(e);
  }
  script_.push_back(batch);
}

void ScriptedBackend::After(int64_t ms) {
  if (script_.empty()) return;
  advance_.resize(script_.size());
  advance_.back() += ms * 1000;
}

void ScriptedBackend::Unwaited() {
  if (script_.empty()) return;
  unwaited_.resize(script_.size());
  unwaited_.back() = true;
}

std::vector<ToneRec> ScriptedBackend::Tones() const {
  std::vector<ToneRec> r;
  for (const ToneRec& t : tones)
    if (t.hz) r.push_back(t);
  return r;
}

void ScriptedBackend::GetInput(std::vector<InputEvent>& out, bool wait) {
  const bool early = !unwaited_.empty() && unwaited_.front() && !script_.empty();
  if (!wait && !early) return;
  if (wait) ++waits;
  if (script_.empty()) throw ScriptExhausted();
  if (!unwaited_.empty()) unwaited_.pop_front();
  if (!advance_.empty()) {
    monoUs += advance_.front();
    advance_.pop_front();
  }
  for (const InputEvent& e : script_.front()) out.push_back(e);
  script_.pop_front();
}

void ScriptedBackend::Present(const plat::ScreenView&) { ++presents; }

void ScriptedBackend::Delay(unsigned ms) {
  tones.push_back({tone_, ms});
  if (!advanceClockOnDelay) return;
  monoUs += ms * 1000;
  long total =
      ((clock.hour * 60L + clock.minute) * 60 + clock.second) * 1000 + clock.hundredths * 10 + ms;
  clock.hundredths = static_cast<int>(total % 1000 / 10);
  total /= 1000;
  clock.second = static_cast<int>(total % 60);
  clock.minute = static_cast<int>(total / 60 % 60);
  clock.hour = static_cast<int>(total / 3600 % 24);
}

int ScriptedBackend::PrinterOpen() {
  if (printerOpenError) return printerOpenError;
  printerOpen_ = true;
  return 0;
}

int ScriptedBackend::PrinterWrite(const std::string& bytes) {
  if (!printerOpen_) return plat::kFileNotOpen;
  if (printerWriteError) return printerWriteError;
  printed += bytes;
  return 0;
}

int ScriptedBackend::PrinterClose() {
  if (!printerOpen_) return plat::kFileNotOpen;
  printerOpen_ = false;
  ++printerJobs;
  return 0;
}

}  // namespace test
