#include "platform/terminal/printer.hpp"

#include <cups/cups.h>

#include <memory>

#include "platform/cp866.hpp"
#include "platform/terminal/library.hpp"

namespace plat::term {

// The spooler's library is loaded on the first print, not at start-up: linked, it and the
// libraries it needs (TLS, Kerberos, D-Bus, ...) double the station's start time and memory.
struct CupsCalls {
  std::shared_ptr<const LoadedLibrary> library;
  decltype(&cupsGetNamedDest) GetNamedDest = nullptr;
  decltype(&cupsFreeDests) FreeDests = nullptr;
  decltype(&cupsCreateJob) CreateJob = nullptr;
  decltype(&cupsStartDocument) StartDocument = nullptr;
  decltype(&cupsWriteRequestData) WriteRequestData = nullptr;
  decltype(&cupsFinishDocument) FinishDocument = nullptr;
  decltype(&cupsCancelJob2) CancelJob2 = nullptr;
  bool ok = false;
};

namespace {

// A printer with a job under way holds a share of the calls, so they outlive the job.
std::shared_ptr<const CupsCalls> Spooler() {
  static const auto cups =
      LoadCalls<CupsCalls>("libcups.so.2", [](const LoadedLibrary& lib, CupsCalls& c) {
        bool all = true;
        auto bind = [&](auto& fn, const char* name) { all = lib.Bind(fn, name) && all; };
        bind(c.GetNamedDest, "cupsGetNamedDest");
        bind(c.FreeDests, "cupsFreeDests");
        bind(c.CreateJob, "cupsCreateJob");
        bind(c.StartDocument, "cupsStartDocument");
        bind(c.WriteRequestData, "cupsWriteRequestData");
        bind(c.FinishDocument, "cupsFinishDocument");
        bind(c.CancelJob2, "cupsCancelJob2");
        return all;
      });
  return cups;
}

}  // namespace

CupsPrinter::~CupsPrinter() { Cancel(); }

int CupsPrinter::Open(Document kind, const char* title) {
  Cancel();
  std::shared_ptr<const CupsCalls> calls = Spooler();
  if (!calls->ok) return kDeviceFault;
  const CupsCalls& cups = *calls;
  // The spooler's own idea of the default: lpoptions, $PRINTER and the server's default.
  cups_dest_t* d = cups.GetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!d) return kDeviceFault;
  dest_ = d->name;
  cups.FreeDests(1, d);
  int job = cups.CreateJob(CUPS_HTTP_DEFAULT, dest_.c_str(), title, 0, nullptr);
  if (job <= 0) return kDeviceFault;
  job_ = job;
  cups_ = std::move(calls);
  const char* format = kind == Document::Pdf ? CUPS_FORMAT_PDF : CUPS_FORMAT_TEXT;
  if (cups.StartDocument(CUPS_HTTP_DEFAULT, dest_.c_str(), job_, title, format, 1) !=
      HTTP_STATUS_CONTINUE) {
    Cancel();
    return kDeviceFault;
  }
  started_ = true;
  return 0;
}

int CupsPrinter::Write(const std::string& cp866Bytes) {
  if (!job_) return kNotOpen;
  return WriteRaw(cp866::TextToUtf8(cp866Bytes));
}

int CupsPrinter::WriteRaw(std::string_view bytes) {
  if (!job_) return kNotOpen;
  if (bytes.empty()) return 0;
  if (cups_->WriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) !=
      HTTP_STATUS_CONTINUE)
    return kDeviceFault;
  return 0;
}

int CupsPrinter::Close() {
  if (!job_) return kNotOpen;
  ipp_status_t st = cups_->FinishDocument(CUPS_HTTP_DEFAULT, dest_.c_str());
  job_ = 0;
  started_ = false;
  cups_.reset();
  return st <= IPP_STATUS_OK_EVENTS_COMPLETE ? 0 : kDeviceFault;
}

void CupsPrinter::Cancel() {
  if (!job_) return;
  // A document under way ends its request first; the job is then withdrawn.
  if (started_) cups_->FinishDocument(CUPS_HTTP_DEFAULT, dest_.c_str());
  started_ = false;
  cups_->CancelJob2(CUPS_HTTP_DEFAULT, dest_.c_str(), job_, 0);
  job_ = 0;
  cups_.reset();
}

}  // namespace plat::term
