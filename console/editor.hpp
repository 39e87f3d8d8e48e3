// The one-line field editor with Latin-to-Cyrillic conversion, and the numeric editors on it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

using EditCommand = uint8_t;
using KeyFilterFn = EditCommand (*)(uint16_t key);

extern KeyFilterFn KeyFilter;
extern bool EditUpcase;
extern bool EditCursorAtEnd;
extern bool EditTrim;
extern bool EditInsert;
extern bool EditCyrillic;
extern uint8_t CyrTable[256];

// With back given, Up and Shift-Tab also end the field, keeping what was typed, and set it.
void EditField(std::string_view prompt, uint8_t x, uint8_t y, uint8_t width, uint8_t promptAttr,
               uint8_t textAttr, uint8_t ctrlAttr, bool& escaped, std::string& value, bool& help,
               bool* back = nullptr);
// The two falling tones of a refused entry.
void RefusalTone();
void EditLongInt(std::string_view prompt, uint8_t x, uint8_t y, uint8_t width, uint8_t promptAttr,
                 uint8_t textAttr, int32_t min, int32_t max, bool& escaped, int32_t& value,
                 bool& help);
void EditInteger(std::string_view prompt, uint8_t x, uint8_t y, uint8_t width, uint8_t promptAttr,
                 uint8_t textAttr, int16_t min, int16_t max, bool& escaped, int16_t& value,
                 bool& help);
EditCommand DecodeKey(uint16_t key);
uint16_t ReadKeyCode();
void SetCursorShape(uint8_t start, uint8_t end);
std::string TrimSpaces(std::string_view s);
void InitEditor();
// Puts the editor options back to their start values (InitEditor leaves them alone).
void ResetEditorOptions();
