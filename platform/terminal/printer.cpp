#include "platform/terminal/printer.hpp"

#include <cups/cups.h>
#include <dlfcn.h>

#include <type_traits>

#include "platform/cp866.hpp"

namespace plat::term {

namespace {

// The spooler's library is loaded on the first print, not at start-up: linked, it and the
// libraries it needs (TLS, Kerberos, D-Bus, ...) double the station's start time and memory.
struct Cups {
  decltype(&cupsGetNamedDest) GetNamedDest = nullptr;
  decltype(&cupsFreeDests) FreeDests = nullptr;
  decltype(&cupsCreateJob) CreateJob = nullptr;
  decltype(&cupsStartDocument) StartDocument = nullptr;
  decltype(&cupsWriteRequestData) WriteRequestData = nullptr;
  decltype(&cupsFinishDocument) FinishDocument = nullptr;
  decltype(&cupsCancelJob2) CancelJob2 = nullptr;
  bool ok = false;
};

const Cups& Spooler() {
  static const Cups cups = [] {
    Cups c;
    void* h = dlopen("libcups.so.2", RTLD_NOW);
    if (!h) return c;
    auto sym = [h](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      return fn != nullptr;
    };
    c.ok = sym(c.GetNamedDest, "cupsGetNamedDest") & sym(c.FreeDests, "cupsFreeDests") &
           sym(c.CreateJob, "cupsCreateJob") & sym(c.StartDocument, "cupsStartDocument") &
           sym(c.WriteRequestData, "cupsWriteRequestData") &
           sym(c.FinishDocument, "cupsFinishDocument") & sym(c.CancelJob2, "cupsCancelJob2");
    return c;
  }();
  return cups;
}

}  // namespace

CupsPrinter::~CupsPrinter() { Cancel(); }

int CupsPrinter::Open() {
  Cancel();
  const Cups& cups = Spooler();
  if (!cups.ok) return kDeviceFault;
  // The spooler's own idea of the default: lpoptions, $PRINTER and the server's default.
  cups_dest_t* d = cups.GetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!d) return kDeviceFault;
  dest_ = d->name;
  cups.FreeDests(1, d);
  int job = cups.CreateJob(CUPS_HTTP_DEFAULT, dest_.c_str(), "zr7", 0, nullptr);
  if (job <= 0) return kDeviceFault;
  job_ = job;
  if (cups.StartDocument(CUPS_HTTP_DEFAULT, dest_.c_str(), job_, "zr7", CUPS_FORMAT_TEXT, 1) !=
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
  if (Spooler().WriteRequestData(CUPS_HTTP_DEFAULT, text.data(), text.size()) !=
      HTTP_STATUS_CONTINUE)
    return kDeviceFault;
  return 0;
}

int CupsPrinter::Close() {
  if (!job_) return kNotOpen;
  ipp_status_t st = Spooler().FinishDocument(CUPS_HTTP_DEFAULT, dest_.c_str());
  job_ = 0;
  started_ = false;
  return st <= IPP_STATUS_OK_EVENTS_COMPLETE ? 0 : kDeviceFault;
}

void CupsPrinter::Cancel() {
  if (!job_) return;
  const Cups& cups = Spooler();
  // A document under way ends its request first; the job is then withdrawn.
  if (started_) cups.FinishDocument(CUPS_HTTP_DEFAULT, dest_.c_str());
  started_ = false;
  cups.CancelJob2(CUPS_HTTP_DEFAULT, dest_.c_str(), job_, 0);
  job_ = 0;
}

}  // namespace plat::term
