#include "line_rate.h"

// Deliberately not <termios.h>: see the header.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace portlark {

int ReadLineRate(int fd, int* rate) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  *rate = static_cast<int>(tio.c_ospeed);
  return 0;
}

}  // namespace portlark
