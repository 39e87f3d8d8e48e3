// The road of one survey as a value: what the form, the item screens and the clock gave
// becomes the survey's Protocol, which everything after the survey takes as a parameter.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "protocol/protocol.hpp"
#include "survey/item_set.hpp"
#include "survey/state/state.hpp"

// What the station says about itself in every protocol (UTF-8).
struct StationInfo {
  std::string Host, Operator, Version, OutputDir, Station;
};
StationInfo ThisStation(const std::string& version, const std::string& outputDir);

// When the survey ran: the wall clock when the form was shown and when the last item was
// answered, and the monotonic clock at both for the duration.
struct SurveyTimes {
  int64_t StartUtcMs = 0, EndUtcMs = 0;
  int UtcOffsetMin = 0;
  int64_t StartUs = 0, EndUs = 0;
};
SurveyTimes SurveyStarts();           // read the clocks now
void SurveyEnds(SurveyTimes& times);  // and again at the last answer

// The protocol of a finished survey: the particulars as the form stored them (CP866 turned
// into UTF-8), the answers with their times, the scores of those answers, the item set they
// answered, a fresh id.
Protocol MakeProtocol(const SurveyState& form, const ItemResponses& items, const SurveyTimes& t,
                      const StationInfo& station, const ItemSet& set = BuiltInItemSet());

// The protocol of a survey abandoned while item `atItem` was on screen: the answers before
// it with their times, no scores, the end time now.
Protocol MakeAbandonedProtocol(const SurveyState& form, const ItemResponses& items, int atItem,
                               SurveyTimes t, const StationInfo& station,
                               const ItemSet& set = BuiltInItemSet());
