// What the respondent saw and how long it took: response times from an injected clock, bar
// moves, keys typed before a screen was shown, a mouse button still held from a click.
#include <gtest/gtest.h>

#include "console/mouse.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "protocol/uuid.hpp"
#include "survey/questionnaire.hpp"
#include "survey/road.hpp"
#include "survey/state/state.hpp"
#include "tests/support/machine.hpp"

namespace {

test::ScriptedBackend& Prepare() {
  test::ScriptedBackend& s = test::FreshMachine();
  plat::SetAttr(0x1F);
  plat::ClearWindow();
  return s;
}

struct Step {
  enum { Up, Down, Enter } key;
  int64_t afterMs;  // since the key before it, or since the screen was shown
};

struct PickCase {
  const char* name;
  std::vector<Step> steps;
  int answer, ms, moves;
};

TEST(ItemTiming, TimeFromTheShownScreenToEnterAndTheBarMoves) {
  const PickCase cases[] = {
      {"enter at once", {{Step::Enter, 0}}, 1, 0, 0},
      {"enter after 750 ms", {{Step::Enter, 750}}, 1, 750, 0},
      {"down then enter", {{Step::Down, 400}, {Step::Enter, 350}}, 2, 750, 1},
      {"there and back",
       {{Step::Down, 100}, {Step::Up, 100}, {Step::Down, 100}, {Step::Enter, 1}},
       2,
       301,
       3},
      // Up on yes and down on no leave the bar where it is: no move.
      {"against the ends",
       {{Step::Up, 10}, {Step::Down, 10}, {Step::Down, 10}, {Step::Enter, 10}},
       2,
       40,
       1},
  };
  for (const PickCase& c : cases) {
    test::ScriptedBackend& s = Prepare();
    for (const Step& st : c.steps) {
      if (st.key == Step::Up) s.Up();
      if (st.key == Step::Down) s.Down();
      if (st.key == Step::Enter) s.Enter();
      s.After(st.afterMs);
    }
    const int showsBefore = s.shows;
    ItemResponse r = AskItem(12);
    EXPECT_EQ(r.Answer, c.answer) << c.name;
    EXPECT_EQ(r.Ms, c.ms) << c.name;
    EXPECT_EQ(r.Moves, c.moves) << c.name;
    EXPECT_EQ(s.shows, showsBefore + 1) << c.name << ": the screen is sent before timing starts";
  }
}

// Getting the screen out takes time on a slow line: that time is not the respondent's.
class SlowLine : public test::ScriptedBackend {
 public:
  void Show() override {
    ScriptedBackend::Show();
    monoUs += 1600;
  }
};

TEST(ItemTiming, TheTimerStartsOnceTheScreenHasBeenSent) {
  Prepare();
  SlowLine s;
  plat::SetBackend(&s);
  s.Enter();
  s.After(750);
  ItemResponse r = AskItem(1);
  plat::SetBackend(&test::Script());
  EXPECT_EQ(r.Ms, 750);
}

// A backend that stamps each key with its arrival and then stays busy before handing it on, as
// a loaded machine does between the wake-up and the read.
class BusyAfterWake : public test::ScriptedBackend {
 public:
  int64_t arrivalUs = 0, busyUs = 0;
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override {
    const std::size_t from = out.size();
    ScriptedBackend::GetInput(out, wait);
    for (std::size_t i = from; i < out.size(); ++i) out[i].us = monoUs + arrivalUs;
    if (out.size() > from) monoUs += busyUs;
  }
};

TEST(ItemTiming, MicrosecondsToTheEntersArrivalNotToItsReading) {
  struct Case {
    int64_t afterMs, arrivalUs, busyUs;
    std::vector<bool> downFirst;
    int64_t us;
    int ms;
  } cases[] = {
      {750, 321, 2500, {}, 750321, 750},
      {0, 499, 9000, {}, 499, 0},
      {0, 500, 0, {}, 500, 1},  // rounded, not cut
      // A bar move first: the busy time after it is the respondent's, the Enter's is not.
      {120, 7, 4000, {true}, 244007, 244},
  };
  for (const Case& c : cases) {
    Prepare();
    BusyAfterWake s;
    s.arrivalUs = c.arrivalUs;
    s.busyUs = c.busyUs;
    plat::SetBackend(&s);
    for (bool down : c.downFirst) {
      if (down) s.Down();
      s.After(c.afterMs);
    }
    s.Enter();
    s.After(c.afterMs);
    ItemResponse r = AskItem(1);
    plat::SetBackend(&test::Script());
    EXPECT_EQ(r.Us, c.us) << c.afterMs;
    EXPECT_EQ(r.Ms, c.ms) << c.afterMs;
  }
}

TEST(ItemTiming, KeysTypedBeforeTheScreenWasShownAnswerNothing) {
  test::ScriptedBackend& s = Prepare();
  // Three Enters held down or typed ahead while the previous screen was still busy.
  s.Burst("\r\r\r");
  plat::WaitForInput();
  ASSERT_TRUE(plat::KeyWaiting());
  s.Down();
  s.Enter();
  ItemResponse first = AskItem(1);
  EXPECT_EQ(first.Answer, 2) << "an Enter typed before the screen answered it";
  EXPECT_EQ(first.Moves, 1);
  EXPECT_EQ(s.Pending(), 0u);
}

TEST(WaitAckMouse, AButtonStillHeldFromTheOpeningClickDoesNotEndTheWait) {
  test::ScriptedBackend& s = Prepare();
  InitMouse();
  s.MouseAt(5, 5, 1);
  plat::WaitForInput();  // the press that chose the menu item, not released yet
  s.MouseAt(6, 5, 1);    // still held, moving
  s.MouseAt(6, 5, 0);    // released
  s.MouseAt(6, 5, 1);    // a new press: this one acknowledges
  s.Key('z');
  WaitAck();
  EXPECT_EQ(s.Pending(), 1u) << "the wait ended before the new press";
  EXPECT_EQ(plat::ReadKeyByte(), 'z');
}

TEST(WaitAckMouse, AQuickClickDuringTheWaitEndsIt) {
  test::ScriptedBackend& s = Prepare();
  InitMouse();
  s.MouseAt(1, 1, 0);
  s.ClickAt(7, 7);
  s.Key('z');
  WaitAck();
  EXPECT_EQ(s.Pending(), 1u);
}

TEST(SurveyRoad, TheProtocolTakesTheFormTheItemsAndTheInjectedClock) {
  test::ScriptedBackend& s = Prepare();
  s.utcStartMs = 1766400000000;  // 2025-12-22T10:40:00Z
  s.utcOffsetMin = 180;
  SurveyTimes t = SurveyStarts();
  s.monoUs += 312'345'678;
  SurveyEnds(t);
  SurveyState form;
  form.Surname = "Петров"_cp;
  form.FirstName = "Иван"_cp;
  form.Patronymic = "";
  form.Workplace = "ЗИЛ-2"_cp;
  form.Sex = kSexFemale;
  form.BirthYear = 5;
  ItemResponses items{};
  for (int n = 1; n <= 57; ++n) items[n] = {1, n * 10, n % 2};
  Protocol p = MakeProtocol(form, items, t, {"host1", "op", "zr7 1.0", "out/"});
  EXPECT_TRUE(IsUuidText(p.Id)) << p.Id;
  EXPECT_EQ(p.Id.substr(0, 13), "019b45a5-0000") << "the id carries the start time";
  EXPECT_EQ(UtcText(p.StartedUtcMs), "2025-12-22T10:40:00.000Z");
  EXPECT_EQ(UtcText(p.EndedUtcMs), "2025-12-22T10:45:12.345Z");
  EXPECT_EQ(p.DurationMs, 312346);
  EXPECT_EQ(p.UtcOffsetMin, 180);
  EXPECT_EQ(p.Surname, "Петров");
  EXPECT_EQ(p.FirstName, "Иван");
  EXPECT_EQ(p.Workplace, "ЗИЛ-2");
  EXPECT_EQ(p.Sex, "Ж");
  EXPECT_EQ(p.BirthYear, 1905);
  EXPECT_EQ(p.Host, "host1");
  EXPECT_EQ(p.OutputDir, "out/");
  EXPECT_EQ(p.Items[57].Ms, 570);
  // All yes: E 15, N 24, L 3.
  EXPECT_EQ(p.Scores.E, 15);
  EXPECT_EQ(p.Scores.N, 24);
  EXPECT_EQ(p.Scores.L, 3);
}

}  // namespace
