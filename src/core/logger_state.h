// The state the window's logic works on: the settings as read at start, what
// was derived from them, and the few counters and flags of a running session.
// One instance lives as long as the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/date_time.h"
#include "core/file_system.h"

namespace portlark {

struct LoggerState {
  std::string AppDir;                     // folder of the settings file, ending in "/"
  std::string LogFileTemplate;            // setting LogFile
  std::string OutputFileName;             // setting OutputFile
  std::string LineBuffer;                 // received bytes not yet taken as a line
  std::string ParityName;                 // setting Parity
  std::string LineDelimiterBytes;         // decoded setting LineDelimiter
  int32_t PortNumber = 0;                 // setting COMPort
  int32_t BaudRate = 0;                   // setting COMSpeed
  int32_t StampInterval = 0;              // setting LogTimeStamps, milliseconds
  int32_t DataBits = 0;                   // setting Databits
  int32_t StopBits = 0;                   // setting Stopbits
  int32_t HexFormat = 0;                  // setting LogHexFormat
  int32_t LineTimeoutMs = 0;              // setting LineTimeout
  int32_t IdleMs = 0;                     // milliseconds without data, counted by the tick
  int64_t RxTotal = 0;                    // bytes received since start
  int64_t HideCountdown = 0;              // ticks until the window hides itself
  bool LogDataEnabled = false;            // setting LogData
  bool LogOpen = false;                   // LogText is open
  bool LineExtractorEnabled = false;      // setting LineExtractor
  bool Exiting = false;                   // an exit was requested
  bool XonXoffEnabled = false;            // setting XonXoff
  bool DatedLogName = false;              // LogFileTemplate holds "%date"
  std::unique_ptr<WritableFile> LogText;  // the capture log while LogOpen
  DateTime NextStampTime = 0;             // earliest time of the next header
  DateTime LogDate = 0;                   // date the dated log name was last worked out for
  std::string Device;                     // setting Device: names the port directly when set
};

}  // namespace portlark
