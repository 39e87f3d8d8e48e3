// The current date, weekday and time of day as one line of Russian text.
#pragma once
#include <string>

// " 5 марта    1991 г.    Вторник      9: 7: 3": the date is read before the time.
std::string DateLine();
