// Tone generator and clock.
#pragma once
#include "platform/backend.hpp"

namespace plat {

void Sound(unsigned hz);
void NoSound();
void Delay(unsigned ms);

// System date (day of week 0 = Sunday) and time of day, local time.
void GetDate(int& year, int& month, int& day, int& dayOfWeek);
void GetTime(int& hour, int& minute, int& second, int& hundredths);
// Both from one reading of the clock.
DateTime GetDateTime();

}  // namespace plat
