#include "platform/terminal/printer.hpp"

#include <cups/cups.h>

#include "platform/cp866.hpp"

namespace plat::term {

CupsPrinter::~CupsPrinter() { Cancel(); }

int CupsPrinter::Open() {
  Cancel();
  // The spooler's own idea of the default: lpoptions, $PRINTER and the server's default.
  cups_dest_t* d = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!d) return kDeviceFault;
  dest_ = d->name;
  cupsFreeDests(1, d);
  int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest_.c_str(), "zr7", 0, nullptr);
  if (job <= 0) return kDeviceFault;
  job_ = job;
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, dest_.c_str(), job_, "zr7", CUPS_FORMAT_TEXT, 1) !=
      HTTP_STATUS_CONTINUE) {
    Cancel();
    return kDeviceFault;
  }
  started_ = true;
  return 0;
}

int CupsPrinter::Write(const std::string& cp866Bytes) {
  if (!job_) return kNotOpen;
  std::string text = cp866::TextToUtf8(cp866Bytes);
  if (text.empty()) return 0;
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, text.data(), text.size()) != HTTP_STATUS_CONTINUE)
    return kDeviceFault;
  return 0;
}

int CupsPrinter::Close() {
  if (!job_) return kNotOpen;
  ipp_status_t st = cupsFinishDocument(CUPS_HTTP_DEFAULT, dest_.c_str());
  job_ = 0;
  started_ = false;
  return st <= IPP_STATUS_OK_EVENTS_COMPLETE ? 0 : kDeviceFault;
}

void CupsPrinter::Cancel() {
  if (!job_) return;
  // A document under way ends its request first; the job is then withdrawn.
  if (started_) cupsFinishDocument(CUPS_HTTP_DEFAULT, dest_.c_str());
  started_ = false;
  cupsCancelJob2(CUPS_HTTP_DEFAULT, dest_.c_str(), job_, 0);
  job_ = 0;
}

}  // namespace plat::term
