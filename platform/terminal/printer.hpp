// The printer device: each open is one job on the spooler's default destination, plain text in
// UTF-8 (the station's reports) or a PDF passed on as it is (the report program's).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.hpp"

namespace plat::term {

struct CupsCalls;

class CupsPrinter {
 public:
  static constexpr int kDeviceFault = plat::kDeviceFault;  // the printer cannot take the job
  static constexpr int kNotOpen = plat::kFileNotOpen;
  ~CupsPrinter();
  enum class Document { Text, Pdf };
  // 0, or kDeviceFault with no spooler or no default printer.
  int Open(Document kind = Document::Text, const char* title = "zr7");
  int Write(const std::string& cp866Bytes);  // a text job: converted to UTF-8
  int WriteRaw(std::string_view bytes);      // sent unchanged
  int Close();                               // the job is submitted
  const std::string& Destination() const { return dest_; }
  int Job() const { return job_; }

 private:
  void Cancel();
  std::shared_ptr<const CupsCalls> cups_;  // held while a job is under way
  std::string dest_;
  int job_ = 0;
  bool started_ = false;
};

}  // namespace plat::term
