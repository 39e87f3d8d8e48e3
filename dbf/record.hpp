// The register of all surveys: one record per finished survey appended to ZR7.DBF in the
// output folder.
#pragma once

// Appends the record of the survey in Survey. False when it was not stored: the register could
// not be opened or created, is full or foreign, or a write failed; the operator has then seen
// the write-error message and pressed Enter, and the file is as it was.
bool WriteResultRecord();
