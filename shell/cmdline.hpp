// Start-up of the dialogue shell: the command line, and the help screen it can ask for.
#pragma once
#include <string>

#include "survey/state/state.hpp"

// Clears OutputDir, AutoMode and AutoStep and reads arguments 1 and 2 into them. A help
// switch shows the help screen and ends the program (plat::ProgramExit with code 0).
// Returns the output folder as the command line gave it, before it was fitted into OutputDir:
// longer than OutputDir takes, it must be refused, not cut to another folder.
std::string ShellInit(SurveyState& state);
void HelpScreen();
