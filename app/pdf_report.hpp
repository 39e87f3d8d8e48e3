// The psychologist's PDF report in place of the text report, when ZR7_REPORT=pdf: drawn by the
// zr7-report program beside the station (else the installed one), so that the station itself
// links no graphics library.
#pragma once
#include <string>

#include "protocol/protocol.hpp"
#include "results/report.hpp"

// ZR7_REPORT is "pdf".
bool PdfReportWanted();

// The PDF of p, which must be in the protocol database when stored is true, to outputName as
// typed ("PRN" is the default printer); then the text report to the archive as ever. A report
// that cannot be made (no report program, the survey not stored, the printer refusing it) is a
// failed destination: the archive is left alone.
PrintOutcome PrintPdfReport(const Protocol& p, bool stored, const std::string& outputName);
