#include "session/raw_upload.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/format.h"

namespace session {

namespace {

// Passes upload progress on to the caller only while the caller still waits for the upload. A
// session closed during an upload lets its caller go at once, while the worker goes on writing
// the image; the caller's callback must not be called after that.
class ProgressRelay {
 public:
  explicit ProgressRelay(UploadProgress fn) : fn_(std::move(fn)) {}

  void Report(int done, int total) {
    {
      std::lock_guard lock(mu_);
      if (gone_ || !fn_) return;
      ++running_;
    }
    fn_(done, total);
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    cv_.notify_all();
  }

  // The caller leaves: no report starts afterwards, and one under way ends first.
  void Detach() {
    std::unique_lock lock(mu_);
    gone_ = true;
    cv_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  const UploadProgress fn_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool gone_ = false;
  int running_ = 0;
};

}  // namespace

base::Result<std::string> RawUpload(Engine& e, Polling& polling, const std::string& header, const std::string& image,
                                    UploadProgress progress, std::chrono::nanoseconds replyTimeout) {
  auto relay = std::make_shared<ProgressRelay>(std::move(progress));
  polling.Pause();
  struct AtEnd {
    Polling* polling;
    ProgressRelay* relay;
    ~AtEnd() {
      relay->Detach();
      polling->Resume();
    }
  } atEnd{&polling, relay.get()};
  e.info("tx", base::Sprintf("%s + %d bytes", header, image.size()));
  Job job;
  // The job may outlive this call when the session closes under it, so it
  // owns what it uses.
  job.fn = [header, data = std::make_shared<const std::string>(image), relay,
            replyTimeout](transport::Transport& link) {
    auto report = [relay](int done, int total) { relay->Report(done, total); };
    return link.Upload(header, *data, report, replyTimeout);
  };
  auto reply = e.submit(std::move(job));
  if (reply) e.info("rx", *reply);
  return reply;
}

}  // namespace session
