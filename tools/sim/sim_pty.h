// The simulated instrument's side of the line: a pseudo-terminal and the
// symbolic link that names its device.
//
// How it works. The simulator writes to the master; whoever opens the device
// (the slave: /dev/pts/N, reached through the link) reads what was written.
// The simulator opens the device once itself and keeps it open for its whole
// life. Without that, the kernel hangs up the master whenever the last reader
// closes the device: poll() then reports POLLHUP on the master at once, for
// ever, so a writer waiting for room would spin, and a read of the master
// fails with EIO. With the device held, Portlark may open and close it as
// often as it likes, and the master only ever waits for room.
//
// The device is put in raw mode before anything is sent: the line discipline
// treats bytes by the settings in force when they arrive, so a CR sent before
// the reader sets raw mode itself would already have become an LF.
//
// Every call says what it leaves behind on failure; errors are SimStatus
// values made where the call failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim_status.h"

namespace portlark::sim {

// Owns one file descriptor and closes it.
class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

class PseudoTerminal final {
 public:
  // Opens a new pseudo-terminal: master non-blocking, device unlocked, held
  // open by us and in raw mode. On failure nothing stays open.
  static SimStatus Open(PseudoTerminal& out);

  int master() const { return master_.get(); }
  const std::string& device() const { return device_; }

  // Bytes written that the reader has not taken yet, as far as the line
  // discipline knows: a lower bound, since up to some 16 KiB more can sit in
  // the kernel's buffers in front of it when the reader is slow. Sets `out`
  // only on success.
  SimStatus Unread(int& out) const;

  // Writes as much of [data, data + size) as the master takes now. `written`
  // is what went out (0 when the master is full: wait for POLLOUT).
  SimStatus Write(const char* data, std::size_t size, std::size_t& written);

  // Reads and throws away whatever came back from the reader (Portlark never
  // sends, so this counts what should not exist). Adds the count to `total`.
  SimStatus DiscardInput(std::uint64_t& total);

  // Closes the master and then our own hold on the device: a reader sees a
  // hang-up, and whatever it had not read yet is gone.
  void Close();

 private:
  UniqueFd master_;
  UniqueFd held_device_;
  std::string device_;
};

// The symbolic link that names the device. Removed again on destruction if it
// still points to our device (a newer simulator may have taken the path over).
class DeviceLink final {
 public:
  DeviceLink() = default;
  DeviceLink(DeviceLink&& other) noexcept;
  DeviceLink& operator=(DeviceLink&& other) noexcept;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  ~DeviceLink() { Remove(); }

  // Makes `path` a link to `target`. A link already there is replaced when it
  // is stale or points to a pseudo-terminal (an earlier simulator's); any
  // other file is refused. The link appears in one step (made under a
  // temporary name, then renamed), so a reader never finds a half-made one.
  // On failure the path is as it was.
  static SimStatus Create(const std::string& path, const std::string& target, DeviceLink& out);

  // The link's path, absolute.
  const std::string& path() const { return path_; }
  // Removes the link if it still points to our target; safe to call twice.
  void Remove();

 private:
  std::string path_;
  std::string target_;
};

}  // namespace portlark::sim
