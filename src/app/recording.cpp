#include "app/recording.h"

#include <signal.h>

#include <utility>

#include "values/pattern_reader.h"

namespace portlark {

Recording::Recording(Startup started, Wiring wiring)
    : wiring_(std::move(wiring)),
      files_(&wiring_.journal),
      port_(wiring_.watcher),
      values_(MakeValueReader(started.settings, wiring_.journal)),
      logic_(std::move(started.settings), started.app_dir,
             {.files = files_,
              .clock = clock_,
              .view = wiring_.view,
              .port = port_,
              .journal = wiring_.journal},
             {.separators = ReadRegionalSeparators(),
              .unattended = wiring_.unattended,
              .value_reader = values_.get()}) {
  // A closed pipe or a file past its size limit become write errors that the
  // writers handle, instead of ending the process. A disposition is the
  // whole process's, whichever thread is running already.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Its bytes would be read as settings at the next start.
  files_.NeverWrite(started.settings_file, "the settings file");
}

void Recording::Start() {
  // Lines go to an MQTT broker when the settings name one; its state joins
  // the status line, handed over from its thread to the logic's.
  publisher_ = MqttListener::Create(
      logic_.settings(), logic_.AppDir(), values_ != nullptr, files_, clock_, wiring_.journal,
      [this](std::string status) {
        wiring_.post([this, status = std::move(status)] { logic_.ShowListenerStatus(status); });
      });
  if (publisher_) logic_.AddLineListener(publisher_.get());
  logic_.Start();
}

}  // namespace portlark
