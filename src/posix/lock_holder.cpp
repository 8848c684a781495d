#include "posix/lock_holder.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace portlark {

namespace {

struct LockHolder {
  pid_t pid = 0;
  std::string name;  // its comm, e.g. "portlark"; empty when unknown
};

// The process other than this one that holds an flock on the file with
// device `dev` and inode `ino`; nullopt when /proc/locks lists none or cannot
// be read.
std::optional<LockHolder> FindFlockHolder(dev_t dev, ino_t ino) {
  const pid_t self = ::getpid();
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; a waiter's line has "->"
  // after the number. The device is in hexadecimal, the inode in decimal.
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> where)) continue;
    unsigned int major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    if (major_number != major(dev) || minor_number != minor(dev) || inode != ino) continue;
    // 0 or less: a holder in a pid namespace we cannot see into.
    if (pid <= 0 || pid == self) continue;
    LockHolder holder;
    holder.pid = static_cast<pid_t>(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, holder.name);
    return holder;
  }
  return std::nullopt;
}

std::string HeldReason(const std::optional<LockHolder>& holder) {
  if (!holder) return "locked by another program";
  const std::string pid = "pid " + std::to_string(holder->pid);
  // "portlark" and "portlark-gui"; a copy renamed by the user is a program.
  if (holder->name == "portlark" || holder->name == "portlark-gui") {
    return "in use by another Portlark (" + pid + ")";
  }
  return "locked by another program (" + (holder->name.empty() ? "" : holder->name + ", ") + pid +
         ")";
}

}  // namespace

std::string FlockHeldReason(dev_t dev, ino_t ino) {
  return HeldReason(FindFlockHolder(dev, ino));
}

std::string DeviceBusyReason(dev_t dev, ino_t ino) {
  // Another Portlark holds its flock on the device as well as the mode.
  if (const std::optional<LockHolder> holder = FindFlockHolder(dev, ino)) return HeldReason(holder);
  return "in exclusive mode (TIOCEXCL): only root may open it until every program that has it "
         "open, a pseudo-terminal's other side included, has closed it, or root clears the mode "
         "(ioctl TIOCNXCL)";
}

}  // namespace portlark
