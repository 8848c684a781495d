// The settings file, read from disk whole before it is parsed, and only when
// it plainly is one: a regular file of at most 1 MiB of text.
//
// How it works
// ------------
// The name is looked up (stat) before anything is opened: anything but a
// regular file is refused unopened, because opening a serial device changes
// its modem lines and opening a FIFO waits for a writer. The open itself is
// O_NONBLOCK all the same, and fstat on the open file guards against a file
// swapped in between. A file larger than the limit is refused outright, not
// read in part: a Device line past the limit would otherwise be lost without
// a word, and the defaults would open another port. The bytes are read to
// the end (files under /proc report a size of 0; a file may grow while it is
// read), so the limit is checked on what was read too. Last, the first bytes
// are looked at: a UTF-16 byte-order mark or a NUL byte there means UTF-16
// text or binary data, which the settings reader would find no keys in.
//
// Every refusal is a Status whose message names the file and says why in
// plain words ("/x/portlark.ini is larger than 1 MiB"); reason() is the same
// without the name ("is larger than 1 MiB"). code() tells the cases apart:
//
//   ENOENT    there is no file at `path` (nor a dangling link): for a
//             settings file not an error, every setting takes its default
//   EISDIR    a folder
//   EINVAL    not a regular file: a FIFO, a device, a socket
//   EFBIG     larger than kMaxSettingsFileBytes
//   EILSEQ    UTF-16 text or binary data
//   other     the system's reason, e.g. EACCES: no permission to read it
//
// Contracts
// ---------
// ReadSettingsFile  success: *bytes holds the whole file. Failure: the Status
//                   above, and *bytes is empty. Never blocks on a FIFO or a
//                   device, never changes anything on disk.
// LoadIniFile       ReadSettingsFile, then IniFile::Parse with `scope`. A
//                   file not used gives no keys at all; *status (when given)
//                   says why, as above.
#pragma once

#include <cstddef>
#include <string>

#include "core/ini_file.h"
#include "core/status.h"

namespace portlark {

// A settings file is a few kilobytes; start-up must not spend long on a
// wrong one.
inline constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

Status ReadSettingsFile(const std::string& path, std::string* bytes);

IniFile LoadIniFile(const std::string& path, const IniFile::Scope& scope, Status* status = nullptr);

}  // namespace portlark
