#include "console/ack.hpp"

#include "console/mouse.hpp"
#include "platform/console.hpp"

void WaitAck() { WaitAck(false); }

AckKey WaitAck(bool abandonKey) {
  AckKey ended = AckKey::Other;
  // A fresh reset each time: the mouse may have been plugged in or lost since start-up.
  ResetMouse(MousePresent);
  // A button still held from the click that opened this screen is not a new press: only a
  // press after the button has been seen up counts.
  bool released = false;
  for (;;) {
    uint16_t column = 0, row = 0;
    if (MousePresent != 0) {
      const bool left = ReadMouseCell(column, row, false);
      if (left && released) break;
      if (!left) released = true;
    }
    if (plat::KeyWaiting()) {
      if (abandonKey && plat::ReadKeyByte() == 0 && plat::ReadKeyByte() == kAbandonKey)
        ended = AckKey::Abandon;
      break;
    }
  }
  // Keys typed meanwhile must not act on the next screen.
  while (plat::KeyWaiting()) plat::ReadKeyByte();
  return ended;
}
