#include "survey/state/state.hpp"

SurveyState Survey;

void ResetSurveyState() { Survey = SurveyState{}; }
