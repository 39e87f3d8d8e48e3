// The survey's screens: instruction, status frame, item screens with the answer bar, the
// corner marks, the acknowledgement wait and the cell repainter.
#pragma once
#include <cstdint>

#include "platform/files.hpp"

void ShowInstruction();
void StatusFrame();
void AskItem(int n);                               // stores Survey.Answers[n]
void ShowItemText(plat::TextFile& channel, int n);
void AnswerPicker(int16_t& answer);
void ReadAnswerKey(int& move);
void InputMark(plat::TextFile& channel);
void OutputMark(plat::TextFile& channel);
void PaintAttr(int16_t n, uint8_t attr);
void WaitAck();
