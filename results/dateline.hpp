// The current date, weekday and time of day as one line of Russian text.
#pragma once
#include <string>

// " 5 марта    1991 г.    Вторник      9: 7: 3": date and time from one reading of the clock.
std::string DateLine();
