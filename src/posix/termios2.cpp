#include "posix/termios2.h"

// Deliberately not <termios.h>: see the header.
#include <asm/termbits.h>
#include <errno.h>
#include <sys/ioctl.h>

namespace portlark {

int SetCustomRate(int fd, int rate) {
  if (rate <= 0) {
    errno = EINVAL;
    return -1;
  }
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // BOTHER in the input field too: with the input bits at B0 some drivers take
  // the input rate from the output rate, others ignore c_ispeed; say it twice.
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(rate);
  tio.c_ospeed = static_cast<speed_t>(rate);
  return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -1;
}

}  // namespace portlark
