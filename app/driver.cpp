#include "app/driver.hpp"

#include <memory>
#include <new>

#include "console/editor.hpp"
#include "console/mouse.hpp"
#include "console/windows.hpp"
#include "dbf/record.hpp"
#include "protocol/protocol.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/mouse_driver.hpp"
#include "results/map.hpp"
#include "results/report.hpp"
#include "results/temperament.hpp"
#include "results/viewer.hpp"
#include "shell/boxes.hpp"
#include "shell/cmdline.hpp"
#include "shell/form.hpp"
#include "shell/menu.hpp"
#include "shell/prompt.hpp"
#include "store/pg_config.hpp"
#include "store/pg_sender.hpp"
#include "store/protocol_db.hpp"
#include "survey/questionnaire.hpp"
#include "survey/road.hpp"
#include "survey/scoring.hpp"
#include "survey/state/state.hpp"

namespace {

constexpr auto kTitle = "            ТЕСТ АЙЗЕНГА . Москва 1991"_cp;
constexpr int kItems = 57;

// The last survey of the run as every step after it takes it; kept in memory whatever the
// stores did with it.
Protocol Last;
bool HaveLast = false;
bool LastInDb = false;  // its store succeeded, so marks are worth sending
ProtocolDbOptions DbOptions;

// The central database, when one is configured: every survey also goes there, from a thread
// of its own. CentralProblem is a configuration that cannot be used.
std::unique_ptr<pg::CentralSender> Central;
std::string CentralProblem;

void StartCentral() {
  Central.reset();
  CentralProblem.clear();
  pg::ConfigResult c = pg::LoadCentralConfig();
  if (!c.Error.empty())
    CentralProblem = "Центральная база: " + c.Error;
  else if (c.Config)
    Central = std::make_unique<pg::CentralSender>(Survey.OutputDir + kProtocolDbName,
                                                  c.Config->ConnInfo, plat::HostName());
}

// The operator's line under the menu while surveys wait for the server.
std::string CentralLine() {
  return cp866::FromUtf8(Central ? Central->OperatorLine() : CentralProblem);
}

void ShowStoreFailure(const SinkResult& r) {
  StoreFailureBox(plat::Console, "Протокол опроса не записан в базу:", r.File, r.Reason);
}

// The marks changed: the database learns it. A survey the database never got was reported
// once, when it was stored; the central server gets the marks either way.
void UpdateMarks() {
  if (!HaveLast) return;
  if (LastInDb) {
    ProtocolDb db(Last.OutputDir, DbOptions);
    SinkResult r = db.Update(Last);
    if (!r.Ok()) ShowStoreFailure(r);
  }
  if (Central) Central->Update(Last);
}

void StartUp(int argc, const char* const* argv) {
  plat::SetArgs(argc, argv);
  plat::InitConsole();
  plat::InitMouseDriver();
  ResetSurveyState();
  Last = Protocol{};
  HaveLast = LastInDb = false;
  InitEditor();
  InitMouse();
  InitWindows();
  ShellInit();
  StartCentral();
  plat::AssignConsole(plat::Console);
  Survey.SurveyDone = 0;
  Survey.ResultsOutput = 0;
  Survey.SurveyMark = Survey.PrintedMark = Survey.ShownMark = false;
  Survey.Mode = 1;
  plat::SetTextColor(15);
  plat::SetTextBackground(7);
}

bool ResultsPending() { return Survey.SurveyDone == 1 && Survey.ResultsOutput == 0; }

void Interpretation() {
  if (!ViewInterpretation()) {
    FileNotFoundBox(plat::Console, "zr7.int");
    WaitAck();
  }
}

[[noreturn]] void EndOfWork() {
  plat::ClearWindow();
  throw plat::ProgramExit{0};
}

[[noreturn]] void ModeLoop() {
  for (;;) {
    plat::ClearWindow();
    MenuFootnote = CentralLine();
    MainMenu(plat::Console, Survey.Mode, kTitle, Survey.SurveyMark, Survey.ShownMark,
             Survey.PrintedMark);
    switch (Survey.Mode) {
      case 1:
        if (ResultsPending())
          NotSavedBox(plat::Console);
        else
          RunSurvey();
        break;
      case 2:
        if (Survey.SurveyDone == 0)
          NoSurveyBox(plat::Console);
        else
          ShowResults();
        break;
      case 3:
        if (Survey.SurveyDone == 0)
          NoSurveyBox(plat::Console);
        else
          PrintResultsMode();
        break;
      case 4:
        Interpretation();
        break;
      case 0:
        if (ResultsPending())
          NotSavedBox(plat::Console);
        else
          EndOfWork();
        break;
      default:
        break;
    }
  }
}

}  // namespace

void RunSurvey() {
  Survey.ResultsOutput = 0;
  Survey.SurveyDone = 1;
  plat::ClearWindow();
  StatusFrame();
  SurveyTimes times = SurveyStarts();
  RespondentForm(Survey.Surname, Survey.FirstName, Survey.Patronymic, Survey.Workplace,
                 Survey.Sex, Survey.BirthYear);
  plat::ClearWindow();
  ShowInstruction();
  StatusFrame();
  PresentAndEmptyKeyboard();
  WaitAck();
  ItemResponses items{};
  for (int n = 1; n <= kItems; ++n) items[n] = AskItem(n);
  SurveyEnds(times);
  ScoreScales();
  Protocol p = MakeProtocol(Survey, items, times, ThisStation(kStationVersion, Survey.OutputDir));
  StoreSurvey(p);
}

bool StoreSurvey(Protocol& p) {
  ProtocolDb db(p.OutputDir, DbOptions);
  RegisterSink reg(&db);
  reg.Store(p);
  p = reg.Stored();
  Last = p;
  HaveLast = true;
  LastInDb = reg.UnderLock().Ok();
  const RegisterResult& stored = reg.Register();
  if (!stored) RegisterErrorMessage(stored.File, RegisterReasonText(stored));
  if (!LastInDb) ShowStoreFailure(reg.UnderLock());
  if (Central) Central->Store(p);  // queued: the screen goes on at once
  // Keys typed while the station was writing must not act on the next screen.
  plat::DropTypeahead();
  return stored;
}

bool StoreResultRecord() {
  const RegisterResult stored = WriteResultRecord();
  if (!stored) RegisterErrorMessage(stored.File, RegisterReasonText(stored));
  return stored;
}

const Protocol* LastProtocol() { return HaveLast ? &Last : nullptr; }

void SetProtocolDbOptions(const ProtocolDbOptions& o) { DbOptions = o; }

void ShowResults() {
  Survey.ResultsOutput = 1;
  plat::ClearWindow();
  plat::SetTextColor(14);
  ShowMapScreen();
  OutputMark(plat::Console);
  plat::SetTextColor(7);
  Survey.ShownMark = true;
  WaitAck();
  plat::ClearWindow();
  WriteTemperamentTable(plat::Console);
  OutputMark(plat::Console);
  WaitAck();
  if (HaveLast && !Last.Shown) {
    Last.Shown = true;
    UpdateMarks();
    plat::DropTypeahead();
  }
}

void PrintResultsMode() {
  Survey.ResultsOutput = 1;
  AskOutputName(plat::Console, Survey.OutputName);
  if (Survey.OutputName.empty()) Survey.OutputName = "PRN";
  PrintResults();
  Survey.PrintedMark = true;
  if (HaveLast && !Last.Printed) {
    Last.Printed = true;
    UpdateMarks();
  }
  // Keys typed while the report was being printed must not act on the menu.
  plat::DropTypeahead();
}

int RunStation(int argc, const char* const* argv, std::string& report) {
  report.clear();
  // However the run ends, the sender stops; what it had not sent waits in zr7.db.
  struct CentralEnd {
    ~CentralEnd() { Central.reset(); }
  } end;
  try {
    StartUp(argc, argv);
    ModeLoop();
  } catch (const plat::ProgramExit& e) {
    plat::FlushScreen();
    return e.code;
  } catch (const plat::RunError& e) {
    report = plat::RunErrorText(e);
    return e.code;
  } catch (const std::bad_alloc&) {
    plat::RunError e{plat::kHeapOverflow, "heap", "", "out of memory"};
    report = plat::RunErrorText(e);
    return e.code;
  }
}
