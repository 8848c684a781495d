// The real program publishing to a real broker: a mosquitto of the test's own
// on 127.0.0.1, a subscriber of the test's own, the instrument behind a
// pseudo-terminal. What a user of the broker sees (every line, in order, the
// retained state, the last will) and what the recording must not feel (a
// broker that dies, refuses the certificate or the password).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <sstream>

#include "e2e_util.h"
#include "mqtt/mqtt_listener.h"
#include "mqtt_test_util.h"
#include "support/mosquitto_broker.h"

namespace portlark::e2e {
namespace {

namespace mt = portlark::mqtt_test;
using testing::Broker;
using testing::FreePort;
using testing::PortAccepts;

std::vector<std::string> Numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The topic prefix the program picks when MqttTopic is empty:
// "portlark/<host>/<folder's name>-<hash of its path>".
std::string DefaultTopic(const fs::path& program_dir) {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  const std::string topic =
      MqttOptionsFrom({.host = "b"}, host, fs::canonical(program_dir).string() + "/").topic;
  EXPECT_TRUE(topic.find("/" + program_dir.filename().string() + "-") != std::string::npos)
      << topic;
  return topic;
}

class MqttE2E : public ::testing::Test {
 protected:
  void SetUp() override { PointLink(link, pty->slave()); }

  // `portlark --headless` from a portable folder, recording the instrument,
  // lines ending in LF, publishing to `port` on 127.0.0.1.
  void Start(int port, const Keys& keys, bool tray = false) {
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, WithDefaults(port, keys)));
    if (before_start) before_start(dir->path());
    Process::Options o{.in_child = in_child, .stderr_to = outputs / "stderr"};
    if (!tray) o.args = {"--headless"};
    program = std::make_unique<Process>(dir->exe(), o);
    ASSERT_TRUE(pty->WaitRaw()) << Errors();
  }
  // The same program folder again (what the last run left there stays),
  // with new settings.
  void Restart(int port, const Keys& keys) {
    WriteFile(*dir / "portlark.ini", InstrumentIni(link, WithDefaults(port, keys)));
    program = std::make_unique<Process>(
        dir->exe(), Process::Options{.args = {"--headless"}, .stderr_to = outputs / "stderr"});
    ASSERT_TRUE(pty->WaitRaw()) << Errors();
  }
  // The first of two equal keys counts: the test's own keys go first.
  static Keys WithDefaults(int port, Keys keys) {
    keys.insert(keys.end(), {{"LogFile", "capture.log"},
                             {"LineExtractor", "1"},
                             {"LineDelimiter", "0A"},
                             {"OutputFile", "last.txt"},
                             {"MqttHost", "127.0.0.1"},
                             {"MqttPort", std::to_string(port)}});
    return keys;
  }
  std::string Errors() { return ReadFile(outputs / "stderr"); }
  bool Said(const std::string& text) {
    return WaitUntil([&] { return Errors().find(text) != std::string::npos; });
  }
  // Sends the lines and waits until the program has taken the last one.
  std::string Send(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\n";
    pty->Write(bytes);
    sent += bytes;
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "last.txt") == lines.back(); }))
        << lines.back() << "\n"
        << Errors();
    return bytes;
  }
  // SIGTERM: the exit path, exit status 0, the capture log complete.
  void Stop() {
    program->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program->Wait())) << Errors();
    EXPECT_TRUE(ReadFile(*dir / "capture.log") == sent) << "the capture log is not complete";
  }

  TempDir links, outputs;
  fs::path link = links / "instrument";
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  std::unique_ptr<ProgramDir> dir;
  std::unique_ptr<Process> program;
  std::function<void(const fs::path&)> before_start;
  std::function<void()> in_child;
  std::string sent;
};

// True when a mount this process sees propagates mounts to other namespaces
// ("shared:N" among the optional fields of /proc/self/mountinfo).
bool AnyMountShared() {
  std::istringstream in(ReadFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(in, line);) {
    if (line.find(" shared:") != std::string::npos) return true;
  }
  return false;
}

// Makes `file` look empty to this process and its children, in a mount
// namespace of their own. Returns what failed, or "" when the file is hidden.
std::string HideFile(const std::string& file) {
  const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
  // The bind mount must stay in this namespace. "/" is made private for that;
  // in a chroot "/" is no mount point and that fails (EINVAL), but there the
  // mounts may all be private already (a chroot entered through
  // `unshare --propagation private`), and then nothing leaks either.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    const std::string why = failed("making / private (mount MS_PRIVATE)");
    if (AnyMountShared()) return why + ", and a mount here is shared with other namespaces";
  }
  if (mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return failed("mounting /dev/null over " + file);
  return "";
}

TEST_F(MqttE2E, EveryLineArrivesInOrderAndTheStateStaysRetainedUnderTheDefaultTopic) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  mt::Subscriber sub(broker.port(), "portlark/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  Start(broker.port(), {});
  const std::string topic = DefaultTopic(dir->path());
  ASSERT_TRUE(Said("MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + ": connected"));

  const auto lines = Numbered("12.5 g #", 0, 200);
  Send(lines);
  ASSERT_TRUE(sub.WaitForCount(topic + "/line", lines.size())) << Errors();
  // Nothing disturbed the connection: no copies either.
  EXPECT_EQ(sub.Payloads(topic + "/line"), lines);
  EXPECT_EQ(sub.LastPayload(topic + "/status"), "online");
  EXPECT_EQ(sub.LastPayload(topic + "/port"), "connected");

  // Whoever subscribes later is told the newest of each at once.
  mt::Subscriber late(broker.port(), topic + "/#");
  ASSERT_TRUE(late.WaitFor([&](const std::vector<mt::Message>& all) { return all.size() >= 3; }));
  for (const auto& [what, value] : std::vector<std::pair<std::string, std::string>>{
           {"line", lines.back()}, {"status", "online"}, {"port", "connected"}}) {
    const auto m = late.Last(topic + "/" + what);
    ASSERT_TRUE(m) << what;
    EXPECT_EQ(m->payload, value) << what;
    EXPECT_TRUE(m->retained) << what;
  }
  Stop();
  // Nothing per line on standard error.
  EXPECT_EQ(Errors().find("12.5 g"), std::string::npos) << Errors();
}

// The broker dies while lines are on their way: some written to its socket
// and never acknowledged, some taken while it is away, some after it is back.
TEST_F(MqttE2E, ABrokerCrashLosesNoLineAndTheLoggingGoesOn) {
  Broker broker("", /*persistence=*/true);
  ASSERT_TRUE(broker.Start());
  // A persistent session, saved before the crash: the restarted broker keeps
  // the lines for the subscriber while it reconnects.
  mt::Subscriber sub(broker.port(), "plk/line",
                     {.client_id = "e2e-crash-sub", .clean_session = false});
  ASSERT_TRUE(sub.WaitSubscribed());
  ASSERT_TRUE(broker.SaveDatabase());
  Start(broker.port(), {{"MqttTopic", "plk"}});
  ASSERT_TRUE(Said(": connected"));

  const auto lines = Numbered("n", 0, 400);
  auto part = [&](int from, int to) {
    return std::vector<std::string>(lines.begin() + from, lines.begin() + to);
  };
  Send(part(0, 100));
  ASSERT_TRUE(sub.WaitForPayload("plk/line", lines[99]));
  // Frozen, the broker reads nothing: these lines go into its socket and die
  // with it.
  broker.Signal(SIGSTOP);
  Send(part(100, 200));
  broker.Kill();
  ASSERT_TRUE(Said(": connection lost")) << Errors();
  Send(part(200, 300));
  ASSERT_TRUE(broker.Start());
  Send(part(300, 400));

  ASSERT_TRUE(sub.WaitForPayload("plk/line", lines.back())) << Errors();
  EXPECT_EQ(mt::CheckDelivery(sub.Payloads("plk/line"), lines), "");
  // Reconnected by itself: the first connection and the one after the crash.
  EXPECT_EQ(mt::CountOf(Errors(), ": connected\n"), 2u) << Errors();
  Stop();
  EXPECT_EQ(Errors().find("dropped"), std::string::npos) << Errors();
}

// The last will speaks for a program that cannot; a program told to stop
// says it itself and ends as usual.
TEST_F(MqttE2E, StatusTurnsOfflineOnAKillAndOnAStop) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    pty = std::make_unique<Pty>();
    PointLink(link, pty->slave());
    const std::string topic = std::string("sig/") + (sig == SIGKILL ? "kill" : "term");
    mt::Subscriber sub(broker.port(), topic + "/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    Start(broker.port(), {{"MqttTopic", topic}});
    ASSERT_TRUE(sub.WaitForPayload(topic + "/status", "online")) << Errors();
    Send({"last words"});
    program->Signal(sig);
    const int status = program->Wait();
    ASSERT_TRUE(sub.WaitForPayload(topic + "/status", "offline")) << broker.Log();
    EXPECT_EQ(sub.LastPayload(topic + "/status"), "offline");
    if (sig == SIGTERM) {
      EXPECT_TRUE(ExitedCleanly(status)) << Errors();
      // The port was closed on the way out, before the goodbye.
      EXPECT_EQ(sub.LastPayload(topic + "/port"), "paused");
    } else {
      EXPECT_EQ(sub.LastPayload(topic + "/port"), "connected");
    }
  }
}

// Lines exist only where the line extractor cuts them: a broker named
// without it hears the state and no line, and the user is told why.
TEST_F(MqttE2E, WithoutTheLineExtractorOnlyTheStateIsPublishedAndItSaysSo) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  mt::Subscriber sub(broker.port(), "nolines/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  Start(broker.port(), {{"MqttTopic", "nolines"}, {"LineExtractor", "0"}});
  ASSERT_TRUE(Said(": LineExtractor is off, so only the status and the port state are published"))
      << Errors();
  ASSERT_TRUE(sub.WaitForPayload("nolines/port", "connected")) << Errors();
  pty->Write("not a line for anyone\n");
  sent += "not a line for anyone\n";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == sent; }));
  Stop();
  ASSERT_TRUE(sub.WaitForPayload("nolines/status", "offline"));
  EXPECT_TRUE(sub.Payloads("nolines/line").empty());
}

TEST_F(MqttE2E, ThePortStateFollowsAnUnplug) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  mt::Subscriber sub(broker.port(), "unplug/port");
  ASSERT_TRUE(sub.WaitSubscribed());
  Start(broker.port(), {{"MqttTopic", "unplug"}});
  ASSERT_TRUE(sub.WaitForPayload("unplug/port", "connected")) << Errors();
  Send({"before"});
  pty->CloseMaster();
  ASSERT_TRUE(sub.WaitForPayload("unplug/port", "waiting")) << Errors();
  auto replug = std::make_unique<Pty>();
  PointLink(link, replug->slave());
  ASSERT_TRUE(replug->WaitRaw());
  ASSERT_TRUE(sub.WaitFor([](const std::vector<mt::Message>& all) {
    return all.size() >= 3 && all.back().payload == "connected";
  }));
  EXPECT_EQ(sub.Payloads("unplug/port"),
            (std::vector<std::string>{"connected", "waiting", "connected"}));
  program->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(program->Wait()));
}

// The CA is named relative to the program folder, as every file name in the
// settings is.
TEST_F(MqttE2E, TlsWithTheRightCaPublishesAndAWrongCaIsRefusedWhileLoggingGoesOn) {
  mt::Certificates certs;
  ASSERT_TRUE(certs.Make());
  const int tls_port = FreePort();
  // The plain listener is the subscriber's; the program uses the TLS one.
  Broker broker("listener " + std::to_string(tls_port) + " 127.0.0.1\ncertfile " +
                certs.Path("server.crt") + "\nkeyfile " + certs.Path("server.key") + "\n");
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitUntil([&] { return PortAccepts(tls_port); }, mt::kTimeout));
  mt::Subscriber sub(broker.port(), "tls/#");
  ASSERT_TRUE(sub.WaitSubscribed());

  for (const std::string ca : {"ca.crt", "other-ca.crt"}) {
    SCOPED_TRACE(ca);
    const bool trusted = ca == "ca.crt";
    const std::string topic = "tls/" + ca;
    pty = std::make_unique<Pty>();
    PointLink(link, pty->slave());
    sent.clear();
    before_start = [&](const fs::path& d) { fs::copy_file(certs.Path(ca), d / ca); };
    Start(tls_port, {{"MqttTls", "1"}, {"MqttCaFile", ca}, {"MqttTopic", topic}});
    const std::string broker_name = "MQTT broker 127.0.0.1:" + std::to_string(tls_port);
    if (trusted) {
      ASSERT_TRUE(Said(broker_name + ": connected")) << Errors();
      Send({"over TLS 1", "over TLS 2"});
      ASSERT_TRUE(sub.WaitForPayload(topic + "/line", "over TLS 2"));
      EXPECT_EQ(sub.Payloads(topic + "/line"),
                (std::vector<std::string>{"over TLS 1", "over TLS 2"}));
    } else {
      ASSERT_TRUE(Said(broker_name + ": TLS: certificate verify failed")) << Errors();
      Send({"still logged 1", "still logged 2"});
      EXPECT_TRUE(sub.Payloads(topic + "/line").empty());
    }
    Stop();
  }
}

TEST_F(MqttE2E, CredentialsFromAPasswordFileAndAWrongPasswordNeverShown) {
  TempDir broker_files;
  const std::string password = "s3cret-Pw-4711";
  const std::string wrong = "wr0ng-Pw-0815";
  const std::string passwd = (broker_files.path() / "passwd").string();
  ASSERT_TRUE(mt::Shell("mosquitto_passwd -c -b " + passwd + " portlark " + password));
  Broker broker("allow_anonymous false\npassword_file " + passwd + "\n");
  ASSERT_TRUE(broker.Start());
  mt::Subscriber sub(broker.port(), "cred/#", {.user = "portlark", .password = password});
  ASSERT_TRUE(sub.WaitSubscribed());

  for (const std::string& pw : {password, wrong}) {
    const bool right = pw == password;
    SCOPED_TRACE(right ? "right password" : "wrong password");
    const std::string topic = right ? "cred/right" : "cred/wrong";
    pty = std::make_unique<Pty>();
    PointLink(link, pty->slave());
    sent.clear();
    Start(broker.port(), {{"MqttUser", "portlark"}, {"MqttPassword", pw}, {"MqttTopic", topic}});
    if (right) {
      ASSERT_TRUE(Said(": connected")) << Errors();
      Send({"authorised line"});
      ASSERT_TRUE(sub.WaitForPayload(topic + "/line", "authorised line"));
    } else {
      ASSERT_TRUE(Said(": not authorised")) << Errors();
      Send({"logged anyway"});
      EXPECT_TRUE(sub.Payloads(topic + "/line").empty());
    }
    Stop();
    // Neither on standard error nor in any file the program wrote.
    EXPECT_EQ(Errors().find(pw), std::string::npos) << Errors();
    for (const auto& e : fs::recursive_directory_iterator(dir->path())) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name == "portlark.ini" || name == "portlark" ||
          name == "portlark-gui")
        continue;
      EXPECT_EQ(ReadFile(e.path()).find(pw), std::string::npos) << e.path();
    }
  }
}

// libmosquitto, and OpenSSL with it, are loaded only by a Portlark that names
// a broker: the others, most of them, stay that much smaller.
TEST_F(MqttE2E, OnlyAProgramThatNamesABrokerLoadsLibmosquittoAndOpenSsl) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  mt::Subscriber sub(broker.port(), "load/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  const struct {
    const char* name;
    bool tray;
    bool broker;
  } cases[] = {
      {"headless, no broker", false, false},
      {"tray, no broker", true, false},
      {"headless, broker", false, true},
      {"tray, broker", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pty = std::make_unique<Pty>();
    PointLink(link, pty->slave());
    sent.clear();
    const std::string topic = std::string("load/") + (c.tray ? "tray" : "headless");
    // An empty MqttHost, going first, wins over the one Start adds.
    Start(broker.port(), c.broker ? Keys{{"MqttTopic", topic}} : Keys{{"MqttHost", ""}}, c.tray);
    Send({"a line"});
    if (c.broker) {
      ASSERT_TRUE(sub.WaitForPayload(topic + "/line", "a line")) << Errors();
    } else {
      EXPECT_EQ(Errors().find("MQTT"), std::string::npos) << Errors();
    }
    const std::string maps = ReadFile("/proc/" + std::to_string(program->pid()) + "/maps");
    for (const char* library : {"libmosquitto", "libssl", "libcrypto"}) {
      EXPECT_EQ(maps.find(library) != std::string::npos, c.broker) << library;
    }
    Stop();
  }
}

// libmosquitto1 removed by hand, the package's dependency notwithstanding:
// the program says what to install and records as ever.
TEST_F(MqttE2E, WithoutLibmosquittoItSaysWhatToInstallAndRecordsAnyway) {
  // The file this test program itself loaded it from, where Portlark looks.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&mosquitto_lib_init), &info), 0);
  const std::string library = fs::canonical(info.dli_fname).string();
  // Tried in a child first, which tells the parent what failed, if anything.
  int reason_pipe[2];
  ASSERT_EQ(pipe(reason_pipe), 0);
  const pid_t probe = fork();
  if (probe == 0) {
    close(reason_pipe[0]);
    const std::string why = HideFile(library);
    const ssize_t ignored = write(reason_pipe[1], why.data(), why.size());
    (void)ignored;  // the exit status says it too
    _exit(why.empty() ? 0 : 1);
  }
  close(reason_pipe[1]);
  std::string why;
  char buffer[512];
  for (ssize_t n; (n = read(reason_pipe[0], buffer, sizeof buffer)) > 0;) why.append(buffer, n);
  close(reason_pipe[0]);
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "libmosquitto cannot be hidden here: "
                 << (why.empty() ? "the probe died" : why);

  in_child = [library] {
    if (!HideFile(library).empty()) _exit(125);
  };
  Start(FreePort(), {});
  ASSERT_TRUE(Said("MQTT broker 127.0.0.1: cannot load libmosquitto.so.1 (")) << Errors();
  EXPECT_TRUE(Said("): install the libmosquitto1 package; lines are not published")) << Errors();
  Send({"logged anyway 1", "logged anyway 2"});
  Stop();
}

// The keys of a JSON object as Python's json module reads it: one
// "key=value" line each, nested objects' keys with their object's name in
// front ("device.name=..."), lists as JSON.
std::vector<std::string> JsonFields(const std::string& json) {
  const std::string script =
      "import json,sys\n"
      "def walk(prefix, d):\n"
      "  for k, v in sorted(d.items()):\n"
      "    if isinstance(v, dict): walk(prefix + k + '.', v)\n"
      "    elif isinstance(v, str): print(prefix + k + '=' + v)\n"
      "    else: print(prefix + k + '=' + json.dumps(v))\n"
      "walk('', json.loads(sys.argv[1]))\n";
  TempDir temp;
  Process python("python3", Process::Options{.args = {"-c", script, json},
                                             .stdout_to = temp / "out",
                                             .stderr_to = temp / "err"});
  EXPECT_TRUE(ExitedCleanly(python.Wait())) << ReadFile(temp / "err");
  std::vector<std::string> fields;
  std::istringstream in(ReadFile(temp / "out"));
  for (std::string line; std::getline(in, line);) fields.push_back(line);
  return fields;
}

// Values reach <topic>/value, and Home Assistant's discovery config its
// topic, both as mosquitto_sub shows them; the config stays when Portlark
// stops and goes when discovery is turned off.
TEST_F(MqttE2E, ValuesAndTheDiscoveryConfigReachTheBrokerAndTheConfigGoesWhenTurnedOff) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  const std::string port = std::to_string(broker.port());
  const std::string config_topic = "homeassistant/sensor/lab_scale_value/config";
  Process sub("mosquitto_sub",
              Process::Options{.args = {"-h", "127.0.0.1", "-p", port, "-t", "lab/scale/value",
                                        "-t", "homeassistant/#", "-v"},
                               .stdout_to = outputs / "sub"});
  const auto heard = [&](const std::string& text) {
    return WaitUntil([&] { return ReadFile(outputs / "sub").find(text) != std::string::npos; });
  };
  // mosquitto_sub has subscribed once a retained message reaches it (and
  // the marker shows later subscribers that the retained ones have come).
  ASSERT_TRUE(
      mt::Shell("mosquitto_pub -h 127.0.0.1 -p " + port + " -t homeassistant/marker -m ready -r"));
  ASSERT_TRUE(heard("homeassistant/marker ready"));

  Start(broker.port(), {{"MqttTopic", "lab/scale"},
                        {"Values", "1"},
                        {"ValueUnit",
                         "\xC2\xB0"
                         "C"},
                        {"MqttDiscovery", "1"}});
  Send({"T 21,5 C", "no value", "T 22.25 C"});
  ASSERT_TRUE(heard("lab/scale/value 22.25\n")) << ReadFile(outputs / "sub") << Errors();
  ASSERT_TRUE(heard(config_topic + " {")) << ReadFile(outputs / "sub") << Errors();
  const std::string output = ReadFile(outputs / "sub");
  EXPECT_NE(output.find("lab/scale/value 21.5\nlab/scale/value 22.25\n"), std::string::npos)
      << output;
  const size_t at = output.find(config_topic + " ");
  const std::string json = output.substr(at + config_topic.size() + 1,
                                         output.find('\n', at) - at - config_topic.size() - 1);
  const std::vector<std::string> fields = JsonFields(json);
  const std::vector<std::string> want = {
      "availability_topic=lab/scale/status",
      "device.identifiers=[\"lab_scale\"]",
      "device.name=Portlark " + dir->path().filename().string(),
      "device.sw_version=" PORTLARK_VERSION,
      "name=Value",
      "payload_available=online",
      "payload_not_available=offline",
      "state_topic=lab/scale/value",
      "unique_id=lab_scale_value",
      "unit_of_measurement=\xC2\xB0"
      "C",
  };
  EXPECT_EQ(fields, want) << json;
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(*dir / "mqtt-discovery.txt") == config_topic + "\n"; }));
  Stop();

  // Stopped: the sensor is offline, its config still there.
  mt::Subscriber late(broker.port(), "homeassistant/#");
  ASSERT_TRUE(late.WaitForCount(config_topic, 1));
  EXPECT_TRUE(late.Last(config_topic)->retained);

  // Turned off: removed at the next start, and forgotten.
  Restart(broker.port(), {{"MqttTopic", "lab/scale"}, {"Values", "1"}, {"MqttDiscovery", "0"}});
  ASSERT_TRUE(heard(config_topic + " (null)")) << ReadFile(outputs / "sub") << Errors();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(*dir / "mqtt-discovery.txt"); }));
  Send({"T 23 C"});
  ASSERT_TRUE(heard("lab/scale/value 23\n"));
  Stop();
  mt::Subscriber later(broker.port(), "homeassistant/#");
  ASSERT_TRUE(later.WaitForPayload("homeassistant/marker", "ready"));
  EXPECT_FALSE(later.Last(config_topic).has_value());
  sub.Signal(SIGTERM);
  sub.Wait();
}

// The tray program takes the same path to the broker as the headless one.
TEST_F(MqttE2E, TheTrayProgramPublishesToo) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  mt::Subscriber sub(broker.port(), "tray/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  Start(broker.port(), {{"MqttTopic", "tray"}}, /*tray=*/true);
  ASSERT_TRUE(sub.WaitForPayload("tray/status", "online")) << Errors();
  Send({"from the tray 1", "from the tray 2"});
  ASSERT_TRUE(sub.WaitForPayload("tray/line", "from the tray 2")) << Errors();
  EXPECT_EQ(sub.Payloads("tray/line"),
            (std::vector<std::string>{"from the tray 1", "from the tray 2"}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program->pid()) + "/exe").filename(),
            "portlark-gui");
  Stop();
  EXPECT_EQ(sub.LastPayload("tray/status"), "offline");
}

}  // namespace
}  // namespace portlark::e2e
