// A process that publishes through MqttPublisher until it is killed: the
// tests SIGKILL it to see the broker's last will. Prints the reports.
//   mqtt_helper HOST PORT TOPIC
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mqtt/mqtt_publisher.h"
#include "posix/posix_clock.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST PORT TOPIC\n", argv[0]);
    return 2;
  }
  portlark::MqttOptions options;
  options.host = argv[1];
  options.port = std::stoi(argv[2]);
  options.topic = argv[3];
  portlark::PosixClock clock;
  portlark::MqttPublisher publisher(options, clock, [](const portlark::MqttReport& report) {
    std::printf("%s\n", report.JournalLine().c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!publisher.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  publisher.PublishPortState("connected");
  publisher.PublishLine("helper line");
  ::pause();
}
