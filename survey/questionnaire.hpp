// The survey's screens: instruction, status frame, item screens with the answer bar, the
// corner marks, the acknowledgement wait and the cell repainter.
#pragma once
#include <cstdint>

#include "platform/files.hpp"
#include "protocol/protocol.hpp"
#include "survey/item_set.hpp"

void ShowInstruction();
void StatusFrame();
// Stores Survey.Answers[n] and returns the answer with its response time and bar moves.
ItemResponse AskItem(int n, const ItemSet& set = BuiltInItemSet());
void ShowItemText(plat::TextFile& channel, int n, const ItemSet& set = BuiltInItemSet());
// The time runs from the moment the screen with the bar has reached the terminal (the keyboard
// emptied as it went out) to the Enter; moves counts the times the bar changed rows.
ItemResponse AnswerPicker(int16_t& answer);
void ReadAnswerKey(int& move);
void InputMark(plat::TextFile& channel);
void OutputMark(plat::TextFile& channel);
void PaintAttr(int16_t n, uint8_t attr);
// Ends on a key, or on a press of the left button that begins during the wait.
void WaitAck();
// Sends the screen drawn so far to the terminal, emptying the keyboard first: keys typed before
// it was shown answer nothing.
void PresentAndEmptyKeyboard();
