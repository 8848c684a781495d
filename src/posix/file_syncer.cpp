#include "posix/file_syncer.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace portlark {

FileSyncer::FileSyncer(Journal* journal, SyncCall sync)
    : journal_(journal), sync_(std::move(sync)) {}

FileSyncer::~FileSyncer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<FileSyncer::Target> FileSyncer::Watch(int fd, const std::string& path) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) {
    if (journal_) journal_->Note(path + ": cannot be synced to the disk: " + ErrnoText(errno));
    return nullptr;
  }
  return std::make_shared<Target>(std::move(copy), path);
}

void FileSyncer::Request(const std::shared_ptr<Target>& target) {
  if (!target) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target->queued_) return;
    target->queued_ = true;
    queue_.push_back(target);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void FileSyncer::Run() {
  for (;;) {
    std::shared_ptr<Target> target;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to sync
      target = std::move(queue_.front());
      queue_.pop_front();
      // Cleared before the sync: bytes written while it runs may not be
      // covered by it, so a request made meanwhile queues another.
      target->queued_ = false;
    }
    const int r = RetryOnEintr([&] { return sync_(target->fd_.get()); });
    const std::string failure = r == 0 ? std::string() : ErrnoText(errno);
    if (failure != target->shown_failure_ && journal_) {
      journal_->Note(target->path_ + (failure.empty() ? ": synced to the disk again"
                                                      : ": not synced to the disk: " + failure));
    }
    target->shown_failure_ = failure;
    // The last owner may be this thread: the duplicate closes here then.
  }
}

}  // namespace portlark
