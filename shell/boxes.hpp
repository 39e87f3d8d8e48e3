// Operator error boxes with their F1 explanations, and the help windows of the form's fields.
#pragma once
#include <string_view>

#include "platform/files.hpp"

void OperatorBeep();

void NoSurveyBox(plat::TextFile& console);
void NotSavedBox(plat::TextFile& console);
void FileNotFoundBox(plat::TextFile& console, std::string_view name);

// An operator box for a file or destination the station could not use: a heading, the name
// (CP866, wrapped, never cut) and why; a tone (unless told not to), then any key closes it.
void FailureBox(plat::TextFile& console, std::string_view heading, std::string_view name,
                std::string_view why, bool tone = true);

// A survey's record that did not reach the register: the file and why, at the cursor, then
// the operator confirms with Enter.
void RegisterErrorMessage(std::string_view file, std::string_view reason);

// The explanation of an error box; box is the one it explains.
enum class ErrorBoxKind { NoSurvey, NotSaved, FileNotFound };
void ExpressHelp(plat::TextFile& console, ErrorBoxKind box, std::string_view name = {});

// The operator's question before a survey is abandoned; true for Да. Нет is the default, and
// Esc, Н and Enter on Нет keep the survey going.
bool ConfirmAbandon(plat::TextFile& console);

void SurnameHelp();
void FirstNameHelp();
void PatronymicHelp();
void SexHelp();
void WorkplaceHelp();
// The years accepted run from 1900 to lastYear.
void BirthYearHelp(int lastYear);
