// Line rates that struct termios cannot express.
//
// glibc's struct termios carries the rate as one of the B* codes, so a rate
// such as 123457 bits/s can only be set through the kernel's termios2 with
// BOTHER. The kernel header that defines termios2 (<asm/termbits.h>) redefines
// struct termios and the flag macros of glibc's <termios.h>, so the two cannot
// meet in one source file: this header includes neither, and its functions
// speak in plain ints.
#pragma once

namespace portlark {

// Sets both directions of the line to `rate` bits/s (rate > 0) as a custom
// rate, leaving every other setting as the driver holds it now (read back with
// TCGETS2 first). Returns 0 on success; -1 with errno set on failure, in which
// case the line settings are as they were. The driver may round the rate; the
// result says only that the call was accepted.
int SetCustomRate(int fd, int rate);

}  // namespace portlark
