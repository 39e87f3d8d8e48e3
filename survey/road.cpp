#include "survey/road.hpp"

#include "platform/clock.hpp"
#include "protocol/uuid.hpp"
#include "survey/scoring.hpp"

StationInfo ThisStation(const std::string& version, const std::string& outputDir) {
  return {plat::HostName(), plat::LoginName(), version, outputDir, plat::StationName()};
}

SurveyTimes SurveyStarts() {
  SurveyTimes t;
  t.StartUs = plat::MonotonicUs();
  t.StartUtcMs = plat::UtcMs();
  t.UtcOffsetMin = plat::UtcOffsetMin(t.StartUtcMs);
  return t;
}

void SurveyEnds(SurveyTimes& t) {
  t.EndUs = plat::MonotonicUs();
  t.EndUtcMs = plat::UtcMs();
}

Protocol MakeProtocol(const SurveyState& form, const ItemResponses& items, const SurveyTimes& t,
                      const StationInfo& station, const ItemSet& set) {
  Protocol p;
  p.Id = NewUuidV7(t.StartUtcMs);
  p.StartedUtcMs = t.StartUtcMs;
  p.EndedUtcMs = t.EndUtcMs;
  p.UtcOffsetMin = t.UtcOffsetMin;
  p.DurationMs = (t.EndUs - t.StartUs + 500) / 1000;
  p.Host = station.Host;
  p.Station = station.Station;
  p.Operator = station.Operator;
  p.Version = station.Version;
  p.OutputDir = station.OutputDir;
  TakeParticulars(p, form);
  p.ItemSetName = set.Name;
  p.ItemSetSha256 = set.Sha256;
  p.ItemSetTexts = set.Texts;
  p.Items = items;
  p.Scores = ScoreScales(items);
  return p;
}

Protocol MakeAbandonedProtocol(const SurveyState& form, const ItemResponses& items, int atItem,
                               SurveyTimes t, const StationInfo& station, const ItemSet& set) {
  SurveyEnds(t);
  ItemResponses answered{};
  for (int n = 1; n < atItem && n <= kProtocolItems; ++n) answered[n] = items[n];
  Protocol p = MakeProtocol(form, answered, t, station, set);
  // Scores of part of the items would pass for a person's scores.
  p.Scores = {};
  p.AbandonedAt = atItem;
  p.RegisterStatus = "abandoned";
  return p;
}
