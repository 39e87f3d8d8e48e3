// The acknowledgement wait every screen that only informs ends with.
#pragma once
#include <cstdint>

// The operator's key that abandons a survey: Shift-F10 (extended).
inline constexpr uint8_t kAbandonKey = 0x5D;

// Ends on a key, or on a press of the left button that begins during the wait.
void WaitAck();
// The same; with abandonKey set, says whether the key was the operator's abandon key.
enum class AckKey { Other, Abandon };
AckKey WaitAck(bool abandonKey);
