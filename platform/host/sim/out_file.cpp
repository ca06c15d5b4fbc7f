#include "sim/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

namespace {

constexpr size_t kBufferMax = 64 * 1024;

std::function<void(const OutFile&)>& failure_handler() {
  static std::function<void(const OutFile&)> handler;
  return handler;
}

}  // namespace

void on_output_failure(std::function<void(const OutFile&)> handler) { failure_handler() = std::move(handler); }

bool OutFile::open(const std::string& path, const std::string& what) {
  close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  whole_ = 0;
  buffer_.clear();
  ends_.clear();
  path_ = path;
  what_ = what;
  error_ = 0;
  return true;
}

bool OutFile::write_locked() {
  if (fd_ < 0 || error_ != 0 || buffer_.empty()) {
    buffer_.clear();
    ends_.clear();
    return false;
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      // What went out of this batch may end inside a piece; a reader must find whole ones only,
      // as many as the file took.
      size_t keep = 0;
      for (size_t end : ends_) {
        if (end <= done) keep = end;
      }
      off_t at = whole_ + static_cast<off_t>(keep);
      if (regular_ && ftruncate(fd_, at) == 0) lseek(fd_, at, SEEK_SET);
      buffer_.clear();
      ends_.clear();
      return true;
    }
    done += static_cast<size_t>(n);
  }
  whole_ += static_cast<off_t>(done);
  buffer_.clear();
  ends_.clear();
  return false;
}

void OutFile::put(const void* data, size_t n) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || error_ != 0) return;
    const char* p = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), p, p + n);
    ends_.push_back(buffer_.size());
    if (buffer_.size() >= kBufferMax) failed = write_locked();
  }
  if (failed && failure_handler()) failure_handler()(*this);
}

void OutFile::sync() {
  bool failed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed = write_locked();
  }
  if (failed && failure_handler()) failure_handler()(*this);
}

bool OutFile::close() {
  bool failed;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return true;
    failed = write_locked();
    if (::close(fd_) != 0 && error_ == 0) {
      error_ = errno;
      failed = true;
    }
    fd_ = -1;
    ok = error_ == 0;
  }
  if (failed && failure_handler()) failure_handler()(*this);
  return ok;
}

}  // namespace sim
