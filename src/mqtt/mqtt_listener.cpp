#include "mqtt/mqtt_listener.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace portlark {

namespace {

// The folder's own name, as a person calls the instrument ("scale1").
std::string FolderBaseName(std::string_view app_dir) {
  while (app_dir.size() > 1 && app_dir.back() == '/') app_dir.remove_suffix(1);
  const size_t slash = app_dir.rfind('/');
  std::string name(slash == std::string_view::npos ? app_dir : app_dir.substr(slash + 1));
  return name.empty() ? "portlark" : name;
}

// The last folder name of "/var/lib/portlark/scale1/", followed by a short
// hash of the whole path: "scale1-4f0c2a". Two folders of the same name
// (/srv/a/scale, /srv/b/scale) thus get their own client id and topic,
// which a broker needs to keep them apart, and a folder keeps its own from
// one run to the next. FNV-1a, not std::hash: the value must never change
// with the compiler or the library, or subscribers would lose the topic.
std::string FolderName(std::string_view app_dir) {
  while (app_dir.size() > 1 && app_dir.back() == '/') app_dir.remove_suffix(1);
  const std::string name = FolderBaseName(app_dir);
  uint32_t hash = 2166136261u;
  for (const char c : app_dir) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char tag[8];
  std::snprintf(tag, sizeof tag, "%06x", static_cast<unsigned int>(hash & 0xffffffu));
  return name + "-" + tag;
}

// A topic level spelt safely from a host or folder name, which may hold
// anything a file name may: the wildcards and the level separator, control
// characters (a new line) and bytes that are not UTF-8 each become "_". A
// broker refuses a topic with any of them, and every line would be lost.
// Printable UTF-8 ("Waage-Küche") stays as it is.
std::string TopicLevel(std::string_view text) {
  std::string level;
  level.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t n = Utf8Sequence(text.substr(i), &code);
    const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
    if (n == 0 || control || code == '/' || code == '+' || code == '#') {
      level += '_';
      i += n == 0 ? 1 : n;
    } else {
      level.append(text.substr(i, n));
      i += n;
    }
  }
  return level;
}

// The memo is at most one topic; a few KiB is plenty and bounds what a
// stranger's file at its name could cost.
constexpr size_t kMaxMemoBytes = 4096;

// Whether `topic` is one Portlark itself could have written to the memo: a
// discovery config's topic, homeassistant/sensor/<id>/config, with an id of
// DiscoveryId's letters. Anything else (a wildcard, another retained message, a
// file that was never a memo) must never be erased on the broker.
bool IsDiscoveryTopic(std::string_view topic) {
  constexpr std::string_view kFront = "homeassistant/sensor/";
  constexpr std::string_view kBack = "/config";
  if (!topic.starts_with(kFront) || !topic.ends_with(kBack)) return false;
  const std::string_view id =
      topic.substr(kFront.size(), topic.size() - kFront.size() - kBack.size());
  return !id.empty() && id.size() <= 256 && DiscoveryId(id) == id;
}

}  // namespace

std::string ReadDiscoveryMemo(FileSystem& files, const std::string& path, Journal& journal) {
  std::string text;
  const Status read = files.ReadWhole(path, kMaxMemoBytes, FileSystem::Owner::kPortlark, &text);
  if (read.kind() == ErrorKind::kMissing) return {};
  if (!read.ok()) {
    journal.Note(read.message() + "; ignored");
    return {};
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!IsDiscoveryTopic(text)) {
    journal.Note(path + ": not a discovery config's topic that Portlark wrote; ignored");
    return {};
  }
  return text;
}

MqttOptions MqttOptionsFrom(const Settings::Mqtt& mqtt, std::string_view host_name,
                            std::string_view app_dir) {
  MqttOptions o;
  o.host = mqtt.host;
  o.tls = mqtt.tls;
  o.port = mqtt.port != 0 ? mqtt.port : (mqtt.tls ? 8883 : 1883);
  const std::string host = TopicLevel(host_name.empty() ? "localhost" : host_name);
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
                                                   const std::string& app_dir, bool values,
                                                   FileSystem& files, Clock& clock,
                                                   Journal& journal,
                                                   std::function<void(std::string)> on_status) {
  if (settings.mqtt.host.empty()) return nullptr;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  MqttOptions options = MqttOptionsFrom(settings.mqtt, host, app_dir);

  // What the broker should hold, against what it was last told to hold.
  const std::string remembered_at =
      (app_dir.empty() || app_dir.back() == '/' ? app_dir : app_dir + "/") +
      std::string(kDiscoveryFileName);
  const std::string remembered = ReadDiscoveryMemo(files, remembered_at, journal);
  const bool discovery = settings.mqtt.discovery && values;
  if (discovery) {
    const DiscoveryConfig config = ValueDiscoveryConfig(
        options.topic, "Portlark " + FolderBaseName(app_dir), settings.value_unit);
    options.discovery_topic = config.topic;
    options.discovery_config = config.json;
    if (!remembered.empty() && remembered != config.topic) {
      options.discovery_remove_topic = remembered;
    }
  } else if (!settings.mqtt.discovery && !remembered.empty()) {
    options.discovery_remove_topic = remembered;
  } else if (settings.mqtt.discovery) {
    journal.Note("MQTT broker " + settings.mqtt.host +
                 ": MqttDiscovery=1, but values are off: no discovery config is published, "
                 "and one published before is left as it is");
  }

  const std::string config_topic = options.discovery_topic;
  const bool removing = !options.discovery_remove_topic.empty();
  auto publisher = std::make_unique<MqttPublisher>(std::move(options), clock,
                                                   [&journal, on_status](const MqttReport& report) {
                                                     journal.Note(report.JournalLine());
                                                     if (on_status) on_status(report.StatusText());
                                                   });
  if (discovery || removing) {
    // On the MQTT thread, at each acknowledgement.
    publisher->SetDiscoveryHandler([&journal, &files, remembered_at, remembered = remembered,
                                    discovery, topic = config_topic](bool stored) mutable {
      if (stored && remembered != topic) {
        if (const Status st = files.WriteStateFile(remembered_at, topic + "\n"); !st.ok()) {
          journal.Note(st.message() + "; the discovery config cannot be removed by itself later");
        }
        remembered = topic;
      } else if (!stored && !discovery && !remembered.empty()) {
        if (const Status st = files.RemoveStateFile(remembered_at); !st.ok()) {
          journal.Note(st.message());
        }
        remembered.clear();
      }
    });
  }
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

void MqttListener::OnLine(const Line& line) {
  if (line.reading.value) {
    publisher_->PublishLine(line.bytes, ValueText(*line.reading.value));
  } else {
    publisher_->PublishLine(line.bytes);
  }
}

void MqttListener::OnPortState(PortState state) {
  publisher_->PublishPortState(state == PortState::kConnected ? "connected"
                               : state == PortState::kWaiting ? "waiting"
                                                              : "paused");
}

void MqttListener::OnSilence(bool silent) {
  // A silence happens only while connected, and only a byte ends it with a
  // word here: what it ends in is the connected port. A change of state
  // ends it through OnPortState.
  publisher_->PublishPortState(silent ? "silent" : "connected");
}

void MqttListener::OnExit() {
  publisher_->Stop();
}

}  // namespace portlark
