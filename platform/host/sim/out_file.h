// An output file of a run (the waveform, the capture) that reaches the disk in whole pieces.
//
// The writer appends whole pieces (a capture's records, a waveform's lines) to a buffer; the
// buffer goes to the file when it holds 64 KiB, when sync() is called (from any thread: the
// runner does it four times a second and before it ends on a signal) and at close(). A write
// that fails (a full disk, a closed pipe) is never retried: a regular file is cut back to the end
// of the last whole piece it took, nothing more is written to it, and the failure handler learns
// of it once, from the thread that wrote, with no lock held.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class OutFile {
 public:
  // `what` names the file in messages ("the capture", "the waveform"). False with errno set when
  // the file cannot be opened for writing.
  bool open(const std::string& path, const std::string& what);
  bool is_open() const { return fd_ >= 0; }
  void put(const void* data, size_t n);
  void put(const std::string& s) { put(s.data(), s.size()); }
  void sync();
  // Writes out the rest and closes the file; false if a write failed.
  bool close();
  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }
  int error() const { return error_; }  // the errno of the failed write, 0 while none failed

 private:
  // With the lock held; true if this call found the first failure.
  bool write_locked();
  std::mutex mutex_;
  int fd_ = -1;
  bool regular_ = false;
  off_t whole_ = 0;  // the end of the last whole piece in the file
  std::vector<char> buffer_;
  std::vector<size_t> ends_;  // where each piece in the buffer ends
  std::string path_;
  std::string what_;
  int error_ = 0;
};

// Called once per failed file; the runner ends the run there.
void on_output_failure(std::function<void(const OutFile&)> handler);

}  // namespace sim
