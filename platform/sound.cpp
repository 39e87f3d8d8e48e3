#include "platform/sound.hpp"

#include "platform/console.hpp"

namespace plat {

void Sound(unsigned hz) { TheBackend().ToneOn(hz); }
void NoSound() { TheBackend().ToneOff(); }

void Delay(unsigned ms) {
  // Whatever was drawn before a beep is seen while it sounds.
  FlushScreen();
  TheBackend().Delay(ms);
  // Keys typed meanwhile go into the keyboard buffer now, and a flood beyond it is dropped as
  // it arrives, as on the PC, instead of queueing up behind the beep.
  PumpInput();
}

void GetDate(int& year, int& month, int& day, int& dayOfWeek) {
  DateTime t = TheBackend().Now();
  year = t.year;
  month = t.month;
  day = t.day;
  dayOfWeek = t.dayOfWeek;
}

void GetTime(int& hour, int& minute, int& second, int& hundredths) {
  DateTime t = TheBackend().Now();
  hour = t.hour;
  minute = t.minute;
  second = t.second;
  hundredths = t.hundredths;
}

DateTime GetDateTime() { return TheBackend().Now(); }

}  // namespace plat
