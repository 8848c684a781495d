// Reads back the line rate a tty's driver holds, custom rates included, for
// the port's tests. Its own file for the reason posix/termios2.h gives: the
// kernel's <asm/termbits.h> and glibc's <termios.h> cannot meet in one source.
#pragma once

namespace portlark {

// The output rate in bits/s, set as a standard or a custom rate. Returns 0 on
// success, -1 with errno set otherwise (*rate untouched).
int ReadLineRate(int fd, int* rate);

}  // namespace portlark
