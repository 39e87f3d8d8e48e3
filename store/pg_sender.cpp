#include "store/pg_sender.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "store/pg_outbox.hpp"
#include "store/pg_sink.hpp"

namespace pg {

struct CentralSender::Shared {
  Shared(std::string path, std::string conninfo, std::string station, SenderOptions o)
      : outbox(std::move(path)), sink(std::move(conninfo), std::move(station), o.Timeout), opt(o) {}
  Outbox outbox;
  PgSink sink;  // the worker's alone
  SenderOptions opt;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::deque<Protocol> queue;
  bool kicked = true;  // the start-up round
  bool running = false;
  bool stop = false;
  bool done = false;
  SenderStatus status;
};

namespace {

void Work(const std::shared_ptr<CentralSender::Shared>& s) {
  std::unique_lock<std::mutex> lock(s->m);
  for (;;) {
    // A kick (start-up, a survey, an update) runs a round at once; while something waits,
    // the retry time does too. A kick during a round runs the next one straight after it.
    const bool kicked = s->cv.wait_for(lock, s->opt.Retry, [&] { return s->stop || s->kicked; });
    if (s->stop) break;
    if (!kicked && s->queue.empty() && s->status.Waiting == 0) continue;
    s->kicked = false;
    s->running = true;
    std::deque<Protocol> batch;
    batch.swap(s->queue);
    lock.unlock();

    SenderStatus st;
    SinkResult last;
    std::string detail;
    while (!batch.empty()) {
      last = s->outbox.SendProtocol(s->sink, batch.front(), &detail);
      // A survey the server will never take must not hold up the ones behind it.
      if (!last.Ok() && !s->sink.RowRefused()) break;
      batch.pop_front();
    }
    if (batch.empty()) {
      OutboxRound r = s->outbox.SendUnsent(s->sink);
      last = r.Last;
      detail = r.Detail;
      st.Waiting = r.Waiting < 0 ? 0 : r.Waiting;
    } else {
      st.Waiting = std::max(0LL, s->outbox.Waiting());
      for (const Protocol& p : batch) st.Waiting += !s->outbox.Holds(p.Id);
    }
    st.Trouble = !last.Ok();
    st.Reason = last.Reason;
    st.Detail = detail;
    st.Refused = static_cast<long long>(s->outbox.Refused().size());

    lock.lock();
    // Surveys that did not go stay first in line, before any queued meanwhile.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) s->queue.push_front(*it);
    s->status = st;
    s->running = false;
    s->cv.notify_all();
  }
  s->done = true;
  s->cv.notify_all();
}

}  // namespace

CentralSender::CentralSender(std::string dbPath, std::string conninfo, std::string station,
                             SenderOptions o)
    : s_(std::make_shared<Shared>(std::move(dbPath), std::move(conninfo), std::move(station), o)) {
  // What waits from an earlier run is on the operator's line from the first menu on, until the
  // start-up round has sent it.
  s_->status.Waiting = std::max(0LL, s_->outbox.Waiting());
  s_->status.Trouble = s_->status.Waiting > 0;
  s_->status.Refused = static_cast<long long>(s_->outbox.Refused().size());
  std::thread([s = s_] { Work(s); }).detach();
}

CentralSender::~CentralSender() {
  std::unique_lock<std::mutex> lock(s_->m);
  s_->stop = true;
  s_->cv.notify_all();
  // A send in flight ends within its timeout; the program need not wait for it, since zr7.db
  // still has the survey unsent. The thread keeps its own reference to the shared state.
  s_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return s_->done; });
}

SinkResult CentralSender::Store(const Protocol& p) {
  {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->queue.push_back(p);
    s_->kicked = true;
  }
  s_->cv.notify_all();
  SinkResult r;
  r.File = s_->outbox.Path();
  return r;
}

void CentralSender::Kick() {
  {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->kicked = true;
  }
  s_->cv.notify_all();
}

SenderStatus CentralSender::Status() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->status;
}

std::string CentralSender::OperatorLine() const { return WaitingLine(Status()); }

bool CentralSender::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(s_->m);
  return s_->cv.wait_for(lock, limit, [&] { return !s_->running && !s_->kicked; });
}

std::string WaitingLine(const SenderStatus& s) {
  std::string line;
  if (s.Waiting > 0 && s.Trouble)
    line = "Не отправлено на сервер: " + std::to_string(s.Waiting) +
           (s.Reason.empty() ? "" : " (" + s.Reason + ")");
  if (s.Refused > 0)
    line += (line.empty() ? "Отклонено сервером: " : "; отклонено: ") + std::to_string(s.Refused);
  return line;
}

}  // namespace pg
