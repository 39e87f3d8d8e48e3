// The respondent data form: six particulars asked one after the other, F1 help per field.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Clears and fills all six; sex ends as 'М' or 'Ж', birthYear as the year minus 1900.
void RespondentForm(std::string& surname, std::string& firstName, std::string& patronymic,
                    std::string& workplace, char& sex, int16_t& birthYear);

// 'М' for an answer starting with a male letter (Latin v, V, m, M or Cyrillic М, м), else 'Ж'.
char NormaliseSex(std::string_view answer);
