#include "survey/questionnaire.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "console/mouse.hpp"
#include "console/video.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/keys.hpp"

namespace {

constexpr int kItems = 57;
constexpr uint8_t kBarAttr = 0x7F;     // white on light grey
constexpr uint8_t kStatusAttr = 0x2B;  // light cyan on green
constexpr uint8_t kMarkAttr = 0x4F;    // white on red
constexpr int kBarColumn = 35;
constexpr int kBarWidth = 11;  // wider than either answer, so both rows light up alike

constexpr auto kDoubleH = "═"_cp;
constexpr auto kDoubleV = "║"_cp;
constexpr auto kMarkTop = "╔══════╗"_cp;
constexpr auto kMarkBottom = "╚══════╝"_cp;

void WriteRun(std::string_view ch, int count) {
  for (int i = 0; i < count; ++i) plat::WriteStr(ch);
}

void HorizontalRule(int y, std::string_view left, std::string_view fill, std::string_view right) {
  plat::MoveCursor(1, y);
  plat::WriteStr(left);
  WriteRun(fill, 78);
  plat::WriteStr(right);
}

void CornerMark(plat::TextFile& channel, std::string_view middle) {
  uint8_t saved = plat::CurrentAttr();
  plat::SetAttr(kMarkAttr);
  const std::string_view rows[3] = {kMarkTop, middle, kMarkBottom};
  for (int i = 0; i < 3; ++i) {
    plat::MoveCursor(73, i + 1);
    plat::TextWrite(channel, rows[i]);
    plat::TextWriteLine(channel);
  }
  plat::SetAttr(saved);
}

}  // namespace

void ShowInstruction() {
  // Rows 4 to 19; an empty text leaves its row empty.
  static const std::string lines[] = {
      "                             И Н С Т Р У К Ц И Я"_cp,
      "",
      "              Вашему вниманию предлагается несколько вопросов."_cp,
      "              И к каждому из них по два варианта ответа."_cp,
      "                      Для ответа, пользуясь клавишами"_cp,
      "              \"курсор вверх\" и \"курсор вниз\", подведите светящийся"_cp,
      "               прямоугольник к выбранному ответу и"_cp,
      "               нажмите клавишу <ВК> или <ВВОД>."_cp,
      "",
      "              Ответы на вопросы следует давать в быстром темпе."_cp,
      "              Важна Ваша первая реакция на вопрос, а не результат"_cp,
      "              долгих размышлений."_cp,
      "",
      "",
      "",
      "              Если инструкция Вам понятна, нажмите <ENTER>"_cp,
  };
  for (int i = 0; i < 3; ++i) plat::WriteLine();
  for (const std::string& line : lines) {
    plat::WriteStr(line);
    plat::WriteLine();
  }
}

void StatusFrame() {
  HorizontalRule(1, "╔"_cp, kDoubleH, "╗"_cp);
  HorizontalRule(24, "╚"_cp, kDoubleH, "╝"_cp);
  for (int y = 2; y <= 23; ++y) {
    plat::MoveCursor(1, y);
    plat::WriteStr(kDoubleV);
    plat::MoveCursor(80, y);
    plat::WriteStr(kDoubleV);
  }
  uint8_t saved = plat::CurrentAttr();
  HorizontalRule(22, "╟"_cp, "─"_cp, "╢"_cp);
  plat::SetAttr(kStatusAttr);
  plat::MoveCursor(2, 23);
  plat::WriteStr(
      "                                                      тест  Айзенга . Q&T 1990"_cp);
  plat::SetAttr(saved);
}

ItemResponse AskItem(int n, const ItemSet& set) {
  if (n < 1 || n > kItems) return {};
  plat::TextFile& con = plat::Console;
  plat::ClearWindow();
  plat::SetTextColor(7);
  plat::MoveCursor(5, 3);
  plat::TextWrite(con, "Вопрос "_cp);
  plat::TextWriteInt(con, n, 2);
  plat::TextWrite(con, " (");
  plat::TextWriteInt(con, n * 100 / kItems, 2);
  plat::TextWrite(con, " %)");
  plat::TextWriteLine(con);

  plat::SetTextColor(14);
  plat::MoveCursor(1, 6);
  ShowItemText(con, n, set);

  plat::MoveCursor(kBarColumn, 11);
  plat::TextWrite(con, "    Да "_cp);
  plat::TextWriteLine(con);
  plat::MoveCursor(kBarColumn, 12);
  plat::TextWrite(con, "    Нет "_cp);

  StatusFrame();
  InputMark(con);
  return AnswerPicker();
}

void ShowItemText(plat::TextFile& channel, int n, const ItemSet& set) {
  for (const std::string& line : set.Lines(n)) {
    plat::TextWrite(channel, line);
    plat::TextWriteLine(channel);
  }
}

namespace {

// What one key means on an item screen. Plain and extended codes are compared alike, so the
// letters H and P (the arrows' scan codes) move the bar too, as they always have; the abandon
// key is taken only as the extended key.
int AnswerKeyMove(uint8_t code, bool extended) {
  using plat::keys::kDown, plat::keys::kEnter, plat::keys::kUp;
  if (extended && code == kAbandonKey) return kAbandonMove;
  if (!extended && code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
  if (code == kUp) return -1;
  if (code == kDown) return 1;
  if (code == kEnter) return 0;
  return kNoMove;
}

int ReadOneAnswerKey() {
  uint8_t code = plat::ReadKeyByte();
  const bool extended = code == 0;
  if (extended) code = plat::ReadKeyByte();
  return AnswerKeyMove(code, extended);
}

// A press on an item screen: on a row of the bar it moves the bar there, or answers when the
// bar is already there; on the "Ввод" mark it answers.
int ClickMove(uint16_t column, uint16_t row, int barRow) {
  if (column >= kBarColumn - 1 && column <= kBarColumn + kBarWidth - 2 &&
      (row == 10 || row == 11)) {
    const int target = row - 9;
    return target == barRow ? 0 : target - barRow;
  }
  if (column >= 72 && column <= 79 && row <= 2) return 0;
  return kNoMove;
}

}  // namespace

ItemResponse AnswerPicker() {
  const uint8_t plain = plat::CurrentAttr();
  ItemResponse r;
  int64_t shownUs = 0;
  int row = 1;
  std::optional<FreshPress> press;
  ChoiceCursor cursor;
  for (bool first = true;; first = false) {
    plat::MoveCursor(kBarColumn, 10 + row);
    PaintAttr(kBarWidth - 1, kBarAttr);
    // The cursor goes where the key read leaves it, so the screen sent is the one waited on.
    cursor.At(kBarColumn + 4, 10 + row);
    if (first) {
      PresentAndEmptyKeyboard();
      shownUs = plat::MonotonicUs();
      // Only a press made on this screen answers it, as only a key typed once it was shown.
      press.emplace();
    }
    int move = kNoMove;
    while (move == kNoMove) {
      if (MousePresent == 0) {
        move = ReadOneAnswerKey();
      } else if (plat::KeyWaiting()) {
        move = ReadOneAnswerKey();
      } else {
        uint16_t column = 0, cell = 0;
        if (press->Poll(column, cell)) move = ClickMove(column, cell, row);
      }
    }
    if (move == kAbandonMove) {
      plat::SetAttr(plain);
      r = ItemResponse{};
      return r;  // Answer 0: the operator asks to abandon the survey
    }
    if (move == 0) break;
    plat::MoveCursor(kBarColumn, 10 + row);
    PaintAttr(kBarWidth - 1, plain);
    const int before = row;
    row += move;
    if (row < 1) row = 1;
    if (row > 2) row = 2;
    if (row != before) ++r.Moves;
  }
  // To the Enter's arrival, not to now: decoding and drawing since are not the respondent's.
  r.Us = std::max<int64_t>(0, plat::LastKeyUs() - shownUs);
  // Rounded, not cut: a cut would bias every time by half a millisecond.
  r.Ms = static_cast<int32_t>((r.Us + 500) / 1000);
  plat::SetAttr(plain);
  r.Answer = static_cast<uint8_t>(row);
  return r;
}

void ReadAnswerKey(int& move) {
  plat::MoveCursor(1, 1);
  do {
    move = ReadOneAnswerKey();
  } while (move == kNoMove || move == kAbandonMove);
}

void InputMark(plat::TextFile& channel) { CornerMark(channel, "║ Ввод ║"_cp); }

void OutputMark(plat::TextFile& channel) { CornerMark(channel, "║ Вывод║"_cp); }

void PresentAndEmptyKeyboard() {
  // Emptied just before the screen goes out, not after: a key that comes back once the
  // respondent has seen the screen must never be lost, however late this process runs on.
  plat::DropTypeahead();
  plat::ShowScreenNow();
}
