#include "shell/prompt.hpp"

#include "console/mouse.hpp"
#include "console/windows.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "survey/state/state.hpp"

namespace {
constexpr auto kTitle = " Ввод имени файла"_cp;
constexpr auto kPrompt = "  Укажите имя файла для вывода (PRN)  :  "_cp;
static_assert(kTitle.size() == 17 && kPrompt.size() == 41);
}  // namespace

void AskOutputName(plat::TextFile& console, std::string& outputName) {
  HideMouse();
  OpenWindow(12, 19, 67, 21, kTitle, 0x2F, 0x27, true);
  plat::SetAttr(0x2E);
  plat::ClearWindow();
  plat::TextWrite(console, kPrompt);
  // The line input keeps at most 126 characters, so nothing is left over to consume.
  outputName = Str(plat::ReadLine());
  CloseWindow();
  ShowMouse();
}
