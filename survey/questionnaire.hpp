// The survey's screens: instruction, status frame, item screens with the answer bar and the
// corner marks.
#pragma once
#include <cstdint>

#include "console/ack.hpp"
#include "console/video.hpp"
#include "platform/files.hpp"
#include "protocol/protocol.hpp"
#include "survey/item_set.hpp"

void ShowInstruction();
void StatusFrame();
inline constexpr int kAbandonMove = 100;  // what the abandon key means to the picker
inline constexpr int kNoMove = 101;       // a key or click that means nothing there

// Returns the answer with its response time and bar moves; an Answer of 0 when the operator
// pressed the abandon key.
ItemResponse AskItem(int n, const ItemSet& set = BuiltInItemSet());
void ShowItemText(plat::TextFile& channel, int n, const ItemSet& set = BuiltInItemSet());
// The time runs from the moment the screen with the bar has reached the terminal (the keyboard
// emptied as it went out) to the Enter; moves counts the times the bar changed rows. A click
// on Да or Нет moves the bar there, a click on the bar's row or on the "Ввод" mark answers;
// only a press that began on this screen counts.
ItemResponse AnswerPicker();
// Waits for Up (-1), Down (1) or Enter (0); other keys are passed over.
void ReadAnswerKey(int& move);
void InputMark(plat::TextFile& channel);
void OutputMark(plat::TextFile& channel);
// Sends the screen drawn so far to the terminal, emptying the keyboard first: keys typed before
// it was shown answer nothing.
void PresentAndEmptyKeyboard();
