#include "app/driver.hpp"

#include <memory>
#include <new>

#include "app/pdf_report.hpp"
#include "console/editor.hpp"
#include "console/mouse.hpp"
#include "console/windows.hpp"
#include "dbf/record.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/datafile.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/mouse_driver.hpp"
#include "protocol/protocol.hpp"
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
#include "zr7_version.hpp"

namespace {

constexpr auto kTitle = "            ТЕСТ АЙЗЕНГА . Москва 1991"_cp;
constexpr int kItems = 57;

void ShowStoreFailure(const SinkResult& r) {
  FailureBox(plat::Console, "Протокол опроса не записан в базу:"_cp, plat::ShownName(r.File),
             cp866::FromUtf8(r.Reason));
}

void TellRegisterFailure(const SinkResult& r) {
  RegisterErrorMessage(plat::ShownName(r.File), cp866::FromUtf8(r.Reason));
}

bool ResultsPending(const SurveyState& s) { return s.SurveyDone == 1 && s.ResultsOutput == 0; }

// The box says where the text was looked for, so the operator knows where to put it.
void Interpretation() {
  if (ViewInterpretation()) return;
  std::string places;
  for (const std::string& p : plat::DataFilePlaces("zr7.int"))
    places += (places.empty() ? "" : ", ") + plat::ShownName(p);
  FailureBox(plat::Console, "Не найден текст интерпретации zr7.int; искали:"_cp, places,
             "В текущей папке годится любой регистр букв. Скопируйте zr7.int в рабочую "
             "папку или переустановите пакет."_cp,
             false);  // silent, as the missing-file box has always been
}

// A sink whose result is kept, for the store made under the register's lock.
class Remembered : public ProtocolSink {
 public:
  explicit Remembered(ProtocolSink& inner) : inner_(inner) {}
  SinkResult Store(const Protocol& p) override { return result = inner_.Store(p); }
  SinkResult Update(const Protocol& p) override { return result = inner_.Update(p); }
  SinkResult result;

 private:
  ProtocolSink& inner_;
};

}  // namespace

Station::Station(const ItemSet& items, ProtocolDbOptions db) : items_(items), db_(db) {}

Station::~Station() = default;

void Station::StartCentral() {
  central_.reset();
  centralProblem_.clear();
  pg::ConfigResult c = pg::LoadCentralConfig();
  if (!c.Error.empty())
    centralProblem_ = "Центральная база: " + c.Error;
  else if (c.Config)
    central_ = std::make_unique<pg::CentralSender>(survey_.OutputDir + kProtocolDbName,
                                                   c.Config->ConnInfo, plat::StationName());
}

// The operator's line under the menu while surveys wait for the server.
std::string Station::CentralLine() const {
  return cp866::FromUtf8(central_ ? central_->OperatorLine() : centralProblem_);
}

// The marks changed: the database learns it. A survey the database never got was reported
// once, when it was stored; the central server gets the marks either way. Keys typed
// meanwhile are dropped before any box is shown.
void Station::UpdateMarks() {
  SinkResult r;
  if (last_ && lastInDb_) {
    ProtocolDb db(last_->OutputDir, db_);
    r = static_cast<ProtocolSink&>(db).Update(*last_);
  }
  if (last_ && central_) static_cast<ProtocolSink&>(*central_).Update(*last_);
  plat::DropTypeahead();
  if (!r.Ok()) ShowStoreFailure(r);
}

// Refuses to start (exit code 2) when the output folder could not keep a survey: an operator
// box first unless the run is automatic, the reason on standard error after the screen.
void Station::CheckOutputFolder(const std::string& given) {
  const std::string& dir = survey_.OutputDir;
  std::string heading = "Папка вывода не годится:"_cp, local = dir.empty() ? "./" : dir, why;
  if (given.size() > dir.size()) {
    local = given;
    why = plat::ErrorWords(plat::kNameTooLong);
  } else if (int e = plat::CheckFolder(dir)) {
    why = plat::ErrorWords(e);
  } else if (RegisterResult r = CheckRegister(dir); !r) {
    heading = "Регистр в папке вывода не дописывается:"_cp;
    local = r.File;
    why = RegisterReasonText(r);
  } else {
    return;
  }
  if (survey_.AutoMode == 0) FailureBox(plat::Console, heading, plat::ShownName(local), why);
  plat::ClearWindow();
  throw plat::ProgramExit{
      2, "zr7: " + cp866::ToUtf8(heading) + " " + local + ": " + cp866::ToUtf8(why)};
}

void Station::StartUp(int argc, const char* const* argv) {
  plat::SetArgs(argc, argv);
  plat::InitConsole();
  plat::InitMouseDriver();
  survey_ = SurveyState{};
  last_.reset();
  lastInDb_ = false;
  InitEditor();
  InitMouse();
  InitWindows();
  const std::string given = ShellInit(survey_);
  plat::AssignConsole(plat::Console);
  survey_.SurveyDone = 0;
  survey_.ResultsOutput = 0;
  survey_.SurveyMark = survey_.PrintedMark = survey_.ShownMark = false;
  survey_.Mode = 1;
  plat::SetTextColor(15);
  plat::SetTextBackground(7);
  lastRecord_ = {};
  CheckOutputFolder(given);
  StartCentral();
}

void Station::EndOfWork() {
  plat::ClearWindow();
  // A script chaining automatic runs must see a survey that was not stored.
  if (survey_.AutoMode == 1 && !lastRecord_.Ok())
    throw plat::ProgramExit{
        3, "zr7: the survey was not stored in " + lastRecord_.File + ": " + lastRecord_.Reason};
  throw plat::ProgramExit{0};
}

void Station::ModeLoop() {
  MenuFootnote footnote{{}, [this] { return CentralLine(); }};
  for (;;) {
    plat::ClearWindow();
    footnote.Line = CentralLine();
    MainMenu(plat::Console, survey_.Mode, kTitle, survey_.SurveyMark, survey_.ShownMark,
             survey_.PrintedMark, survey_.AutoMode, &footnote);
    switch (survey_.Mode) {
      case 1:
        if (ResultsPending(survey_))
          NotSavedBox(plat::Console);
        else
          RunSurvey();
        break;
      case 2:
        // A survey begun has its protocol once it is finished; one abandoned is forgotten.
        if (survey_.SurveyDone == 0 || !last_)
          NoSurveyBox(plat::Console);
        else
          ShowResults();
        break;
      case 3:
        if (survey_.SurveyDone == 0 || !last_)
          NoSurveyBox(plat::Console);
        else
          PrintResultsMode();
        break;
      case 4:
        Interpretation();
        break;
      case 0:
        if (ResultsPending(survey_))
          NotSavedBox(plat::Console);
        else
          EndOfWork();
        break;
      default:
        break;
    }
  }
}

// The partial protocol of an abandoned survey goes to zr7.db alone: the register and the
// archive hold finished surveys only, and the central server is not sent it.
// told: the operator is there to read a failure (not so while the run is ending).
void Station::StoreAbandoned(const Protocol& p, bool told) {
  ProtocolDb db(p.OutputDir, db_);
  SinkResult r = static_cast<ProtocolSink&>(db).Store(p);
  if (!r.Ok() && told && survey_.AutoMode == 0) ShowStoreFailure(r);
}

// After an abandoned survey the station is as if none had run: no results to show or print.
void Station::ForgetSurvey() {
  survey_.SurveyDone = 0;
  survey_.ResultsOutput = 0;
  survey_.ShownMark = survey_.PrintedMark = false;
  last_.reset();
  lastInDb_ = false;
}

void Station::RunSurvey() {
  const ItemSet& set = items_;
  survey_.ResultsOutput = 0;
  survey_.SurveyDone = 1;
  plat::ClearWindow();
  StatusFrame();
  SurveyTimes times = SurveyStarts();
  RespondentForm(survey_.Surname, survey_.FirstName, survey_.Patronymic, survey_.Workplace,
                 survey_.Sex, survey_.BirthYear);
  plat::ClearWindow();
  ShowInstruction();
  StatusFrame();
  PresentAndEmptyKeyboard();
  const StationInfo station = ThisStation(StationVersion(), survey_.OutputDir);
  ItemResponses items{};
  int n = 1;
  // Confirmed, the survey ends here with item n the first not answered.
  auto abandoned = [&] {
    if (!ConfirmAbandon(plat::Console)) return false;
    StoreAbandoned(MakeAbandonedProtocol(survey_, items, n, times, station, set), true);
    ForgetSurvey();
    plat::DropTypeahead();
    if (survey_.AutoMode == 1)
      throw plat::ProgramExit{kAbandonedExit,
                              "zr7: the survey was abandoned at item " + std::to_string(n)};
    return true;
  };
  try {
    // The instruction screen takes the operator's key too; the box leaves it as it was.
    while (WaitAck(true) == AckKey::Abandon)
      if (abandoned()) return;
    while (n <= kItems) {
      items[n] = AskItem(n, set);
      if (items[n].Answer != 0)
        ++n;
      else if (abandoned())
        return;
      // Нет: the item is asked again, its time counted afresh.
    }
  } catch (const plat::ProgramExit& e) {
    // A signal or a hang-up while the items were asked: what was answered is kept.
    if (e.code != kAbandonedExit && n <= kItems) {
      StoreAbandoned(MakeAbandonedProtocol(survey_, items, n, times, station, set), false);
      ForgetSurvey();
    }
    throw;
  } catch (const plat::InputEnded&) {
    StoreAbandoned(MakeAbandonedProtocol(survey_, items, n, times, station, set), false);
    ForgetSurvey();
    throw;
  }
  SurveyEnds(times);
  Protocol p = MakeProtocol(survey_, items, times, station, set);
  // The state keeps what the survey gave, scored once, in the protocol.
  for (int i = 1; i <= kItems; ++i) survey_.Answers[i] = items[i].Answer;
  survey_.Scores = p.Scores;
  StoreSurvey(p);
}

bool Station::StoreSurvey(Protocol& p) {
  ProtocolDb db(p.OutputDir, db_);
  Remembered underLock(db);
  RegisterSink reg(&underLock, &resultTable_);
  ProtocolSink& registerSink = reg;
  lastRecord_ = registerSink.Store(p);
  p.RegisterRecord = lastRecord_.Record;
  p.RegisterStatus = lastRecord_.Status;
  last_ = p;
  lastInDb_ = underLock.result.Ok();
  if (central_) static_cast<ProtocolSink&>(*central_).Store(p);  // queued: the screen goes on
  // Keys typed while the station was writing must not act on the next screen or box.
  plat::DropTypeahead();
  if (!lastRecord_.Ok()) TellRegisterFailure(lastRecord_);
  if (!lastInDb_) ShowStoreFailure(underLock.result);
  return lastRecord_.Ok();
}

std::string StationVersion() { return std::string("zr7 ") + ZR7_VERSION; }

void Station::ShowResults() {
  survey_.ResultsOutput = 1;
  plat::ClearWindow();
  plat::SetTextColor(14);
  ShowMapScreen(*last_);
  OutputMark(plat::Console);
  plat::SetTextColor(7);
  survey_.ShownMark = true;
  WaitAck();
  plat::ClearWindow();
  WriteTemperamentTable(plat::Console);
  OutputMark(plat::Console);
  WaitAck();
  if (!last_->Shown) {
    last_->Shown = true;
    UpdateMarks();
  }
}

void Station::PrintResultsMode() {
  AskOutputName(plat::Console, survey_.OutputName);
  if (survey_.OutputName.empty()) survey_.OutputName = "PRN";
  const PrintOutcome printed = PdfReportWanted()
                                   ? PrintPdfReport(*last_, lastInDb_, survey_.OutputName)
                                   : PrintResults(*last_, survey_.OutputName);
  // Only a report that reached its destination counts as output; the survey stays either way.
  if (printed.Failed != PrintOutcome::Step::Destination) {
    survey_.ResultsOutput = 1;
    survey_.PrintedMark = true;
    last_->Printed = true;
  }
  // Keys typed while the report was being printed must not act on the menu or the box.
  UpdateMarks();
  if (!printed) {
    const bool archive = printed.Failed == PrintOutcome::Step::Archive;
    std::string name = plat::ShownName(printed.File);
    if (plat::IsPrinterName(name)) name += " (принтер по умолчанию)"_cp.str();
    FailureBox(plat::Console,
               archive ? "Отчёт не добавлен в архив:"_cp.str() : "Отчёт не выведен в:"_cp.str(),
               name, plat::ErrorWords(printed.Error));
  }
}

int Station::Run(int argc, const char* const* argv, std::string& report) {
  report.clear();
  // However the run ends, the sender stops; what it had not sent waits in zr7.db.
  struct CentralEnd {
    std::unique_ptr<pg::CentralSender>& central;
    ~CentralEnd() { central.reset(); }
  } end{central_};
  try {
    StartUp(argc, argv);
    ModeLoop();
  } catch (const plat::ProgramExit& e) {
    plat::FlushScreen();
    report = e.report;
    return e.code;
  } catch (const plat::RunError& e) {
    report = plat::RunErrorText(e);
    return e.code;
  } catch (const std::bad_alloc&) {
    plat::RunError e{plat::kHeapOverflow, "heap", "", "out of memory"};
    report = plat::RunErrorText(e);
    return e.code;
  } catch (const plat::InputEnded& e) {
    // As without a terminal: there is no one left to answer.
    report = std::string("zr7: the input ended: ") + e.what();
    return kNoInputExit;
  }
}

int RunStation(int argc, const char* const* argv, std::string& report, const ItemSet& items,
               const ProtocolDbOptions& db) {
  Station station(items, db);
  return station.Run(argc, argv, report);
}
