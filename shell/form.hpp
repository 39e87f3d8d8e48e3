// The respondent data form: six particulars asked one after the other, F1 help per field.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Clears and fills all six; sex ends as 'М' or 'Ж', birthYear as the year minus 1900. Up and
// Shift-Tab go back a field; a sex or year that is not one refuses with a tone and a line.
void RespondentForm(std::string& surname, std::string& firstName, std::string& patronymic,
                    std::string& workplace, char& sex, int16_t& birthYear);

// 'М' or 'Ж' for an answer of exactly that letter (either case), or of the Latin M or F key
// as the Russian layout types them (Ь, А); 0 for anything else, the empty answer included.
char NormaliseSex(std::string_view answer);

// The last year of birth the form accepts: this year by the station's clock.
int16_t LastBirthYear();
// "Год рождения - от 1900 до <last>" (CP866).
std::string BirthYearRangeText(int16_t last);
