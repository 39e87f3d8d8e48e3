// The pager for the interpretation text zr7.int: pages end at "#", a key turns the page.
#pragma once

// Pages "zr7.int" (the current directory's, else the installed copy) until its end or Esc, with
// the file closed on every way out. False when the file could not be opened (nothing is shown
// then).
bool ViewInterpretation();
