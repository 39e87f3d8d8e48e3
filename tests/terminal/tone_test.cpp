#include "platform/terminal/tone.hpp"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/terminal/library.hpp"
#include "platform/terminal/printer.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace plat::term;

// ALSA's file plugin over its null device: what the program plays lands in a raw file.
std::string FileDevice(const std::string& path) {
  return "pcm.zr7capture { type file slave.pcm { type null } file \"" + path + "\" format raw }";
}

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return s;
}

// Frequency from the rising zero crossings between two sample positions.
double Frequency(const std::vector<int16_t>& s, std::size_t from, std::size_t to) {
  int rising = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (!rising) first = i;
      last = i;
      ++rising;
    }
  if (rising < 2) return 0;
  return double(rising - 1) * AlsaTone::kRate / double(last - first);
}

TEST(Tone, SamplesHaveTheFrequencyAndLength) {
  test::TempFolder folder("zr7-tone");
  std::string path = folder / "tone.raw";
  int bells = 0;
  {
    ToneGenerator g(
        "zr7capture", FileDevice(path), [&] { ++bells; }, nullptr);
    ASSERT_TRUE(g.SoundCard()) << "ALSA's file and null plugins are part of alsa-lib";
    int64_t t0 = MonotonicNs();
    g.On(440);
    g.Delay(200);
    g.On(1000);
    g.Delay(100);
    g.Off();
    int64_t elapsed = MonotonicNs() - t0;
    EXPECT_GE(elapsed, 300 * 1000000LL);
    g.Alsa().Drain();
    g.Close();
  }
  EXPECT_EQ(bells, 0);
  std::vector<int16_t> s = ReadSamples(path);
  const std::size_t first = AlsaTone::kRate / 5, second = AlsaTone::kRate / 10;
  ASSERT_NEAR(double(s.size()), double(first + second), 2.0);
  EXPECT_NEAR(Frequency(s, 0, first), 440.0, 440 * 0.01);
  EXPECT_NEAR(Frequency(s, first, s.size()), 1000.0, 1000 * 0.01);
  // A square wave of a fixed loudness, not silence and not clipping.
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_NE(s[i], 0) << i;
}

TEST(Tone, SilenceBetweenTonesKeepsTheRhythm) {
  test::TempFolder folder("zr7-tone");
  std::string path = folder / "rhythm.raw";
  {
    ToneGenerator g("zr7capture", FileDevice(path), nullptr, nullptr);
    ASSERT_TRUE(g.SoundCard());
    g.On(800);
    g.Delay(50);
    g.Off();
    g.Delay(50);
    g.On(800);
    g.Delay(50);
    g.Off();
    g.Alsa().Drain();
    g.Close();
  }
  std::vector<int16_t> s = ReadSamples(path);
  const std::size_t part = AlsaTone::kRate / 20;
  ASSERT_NEAR(double(s.size()), double(3 * part), 2.0);
  for (std::size_t i = part + 2; i + 2 < 2 * part; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_NEAR(Frequency(s, 2 * part, s.size()), 800.0, 8.0);
}

TEST(Tone, WithoutASoundDeviceTheBellRingsAndDelaysSleep) {
  int bells = 0;
  ToneGenerator g(
      "zr7-no-such-device", {}, [&] { ++bells; }, nullptr);
  EXPECT_FALSE(g.SoundCard());
  for (unsigned ms : {0u, 1u, 40u, 150u}) {
    clock_t cpu0 = std::clock();
    int64_t t0 = MonotonicNs();
    g.On(600);
    g.Delay(ms);
    g.Off();
    int64_t elapsed = MonotonicNs() - t0;
    EXPECT_GE(elapsed, int64_t(ms) * 1000000) << ms;
    // Sleeping, not spinning: far less processor time than wall time.
    if (ms >= 100) {
      EXPECT_LT(double(std::clock() - cpu0) / CLOCKS_PER_SEC, ms / 1000.0 / 4) << ms;
    }
  }
  EXPECT_EQ(bells, 4);
  g.On(0);  // a frequency of 0 is no tone
  EXPECT_EQ(bells, 4);
}

TEST(Tone, ADueSignalEndsTheDelay) {
  bool due = false;
  ToneGenerator g("zr7-no-such-device", {}, nullptr, [&] { return due; });
  due = true;
  int64_t t0 = MonotonicNs();
  g.Delay(5000);
  EXPECT_LT(MonotonicNs() - t0, 1000 * 1000000LL);
}

TEST(LoadedLibrary, BindsWhatTheLibraryHasAndNothingElse) {
  EXPECT_EQ(LoadedLibrary::Open("libzr7-no-such-library.so.1"), nullptr);
  auto lib = LoadedLibrary::Open("libm.so.6");
  ASSERT_NE(lib, nullptr);
  int (*missing)() = nullptr;
  EXPECT_FALSE(lib->Bind(missing, "zr7_no_such_function"));
  EXPECT_EQ(missing, nullptr);
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(lib->Bind(cosine, "cos"));
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(Printer, WithoutASpoolerTheOpenFails) {
  cupsSetServer((testing::TempDir() + "zr7-no-cups.sock").c_str());
  CupsPrinter p;
  EXPECT_NE(p.Open(), 0);
  EXPECT_NE(p.Write("text"), 0);  // nothing is open
  EXPECT_NE(p.Close(), 0);
  cupsSetServer(nullptr);
}

}  // namespace
