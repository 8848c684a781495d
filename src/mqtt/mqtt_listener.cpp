#include "mqtt/mqtt_listener.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

namespace portlark {

namespace {

// The last folder name of "/var/lib/portlark/scale1/", followed by a short
// hash of the whole path: "scale1-4f0c2a". Two folders of the same name
// (/srv/a/scale, /srv/b/scale) thus get their own client id and topic,
// which a broker needs to keep them apart, and a folder keeps its own from
// one run to the next. FNV-1a, not std::hash: the value must never change
// with the compiler or the library, or subscribers would lose the topic.
std::string FolderName(std::string_view app_dir) {
  while (app_dir.size() > 1 && app_dir.back() == '/') app_dir.remove_suffix(1);
  const size_t slash = app_dir.rfind('/');
  std::string name(slash == std::string_view::npos ? app_dir : app_dir.substr(slash + 1));
  if (name.empty()) name = "portlark";
  uint32_t hash = 2166136261u;
  for (const char c : app_dir) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char tag[8];
  std::snprintf(tag, sizeof tag, "%06x", static_cast<unsigned int>(hash & 0xffffffu));
  return name + "-" + tag;
}

// Topic levels must not hold the wildcards or the level separator.
std::string TopicLevel(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '+' || c == '#') c = '_';
  }
  return text;
}

}  // namespace

MqttOptions MqttOptionsFrom(const Settings::Mqtt& mqtt, std::string_view host_name,
                            std::string_view app_dir) {
  MqttOptions o;
  o.host = mqtt.host;
  o.tls = mqtt.tls;
  o.port = mqtt.port != 0 ? mqtt.port : (mqtt.tls ? 8883 : 1883);
  const std::string host = TopicLevel(std::string(host_name.empty() ? "localhost" : host_name));
  const std::string folder = TopicLevel(FolderName(app_dir));
  o.topic = !mqtt.topic.empty() ? mqtt.topic : "portlark/" + host + "/" + folder;
  o.client_id = !mqtt.client_id.empty() ? mqtt.client_id : "portlark-" + host + "-" + folder;
  o.user = mqtt.user;
  o.password = mqtt.password;
  // A relative name means the program folder, as for every file the
  // settings name. The publisher opens it once before the program has moved
  // into that folder and again at each connection after, so it must not
  // depend on the current directory.
  o.ca_file = mqtt.ca_file;
  if (!o.ca_file.empty() && o.ca_file.front() != '/' && !app_dir.empty()) {
    o.ca_file.insert(0, app_dir.back() == '/' ? std::string(app_dir) : std::string(app_dir) + "/");
  }
  return o;
}

std::unique_ptr<MqttListener> MqttListener::Create(const Settings& settings,
                                                   const std::string& app_dir, Journal& journal,
                                                   std::function<void(std::string)> on_status) {
  if (settings.mqtt.host.empty()) return nullptr;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  auto publisher = std::make_unique<MqttPublisher>(
      MqttOptionsFrom(settings.mqtt, host, app_dir), [&journal, on_status](std::string report) {
        journal.Note(report);
        if (!on_status) return;
        constexpr std::string_view kLong = "MQTT broker ";
        if (report.starts_with(kLong)) {
          report.replace(0, kLong.size(), "MQTT ");
        }
        on_status(std::move(report));
      });
  std::string error;
  if (!publisher->Start(&error)) {
    journal.Note("MQTT broker " + settings.mqtt.host + ": " + error + "; lines are not published");
    return nullptr;
  }
  // Lines exist only where the line extractor cuts them; a broker named
  // without it would see the status and the port state and never a line,
  // with nothing to say why.
  if (!settings.line_extractor) {
    journal.Note("MQTT broker " + settings.mqtt.host +
                 ": LineExtractor is off, so only the status and the port state are published");
  }
  return std::unique_ptr<MqttListener>(new MqttListener(std::move(publisher)));
}

void MqttListener::OnLine(std::string_view line, const LocalTime&) {
  publisher_->PublishLine(line);
}

void MqttListener::OnPortState(PortState state) {
  publisher_->PublishPortState(state == PortState::kConnected ? "connected"
                               : state == PortState::kWaiting ? "waiting"
                                                              : "paused");
}

void MqttListener::OnExit() {
  publisher_->Stop();
}

}  // namespace portlark
