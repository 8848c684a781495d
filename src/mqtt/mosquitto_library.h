// libmosquitto, loaded at run time the first time a publisher starts.
//
// Linking it would map libmosquitto, libssl and libcrypto into every Portlark,
// publishing or not, and most never name a broker: in the tray program that is
// about 1.8 MiB of resident memory for nothing. So no Portlark program links
// it; the publisher loads it with dlopen only when the settings name a broker
// (MqttHost), and OpenSSL comes with it then. <mosquitto.h> still gives the
// types, the constants and the functions' signatures at compile time.
#pragma once

#include <mosquitto.h>

#include <memory>
#include <string>

namespace portlark {

// The name libmosquitto 1.x and 2.x are loaded by, from Debian's libmosquitto1.
inline constexpr const char* kMosquittoLibraryFile = "libmosquitto.so.1";

// Every libmosquitto function the publisher calls.
#define PORTLARK_MOSQUITTO_FUNCTIONS(X) \
  X(mosquitto_lib_init)                 \
  X(mosquitto_strerror)                 \
  X(mosquitto_validate_utf8)            \
  X(mosquitto_pub_topic_check)          \
  X(mosquitto_new)                      \
  X(mosquitto_destroy)                  \
  X(mosquitto_int_option)               \
  X(mosquitto_will_set)                 \
  X(mosquitto_username_pw_set)          \
  X(mosquitto_tls_set)                  \
  X(mosquitto_tls_opts_set)             \
  X(mosquitto_tls_insecure_set)         \
  X(mosquitto_connect_callback_set)     \
  X(mosquitto_publish_callback_set)     \
  X(mosquitto_log_callback_set)         \
  X(mosquitto_connect_async)            \
  X(mosquitto_socket)                   \
  X(mosquitto_want_write)               \
  X(mosquitto_loop_read)                \
  X(mosquitto_loop_write)               \
  X(mosquitto_loop_misc)                \
  X(mosquitto_publish)                  \
  X(mosquitto_disconnect)

// One pointer per function, named as the function itself.
struct MosquittoLibrary {
#define PORTLARK_MOSQUITTO_POINTER(name) decltype(&::name) name = nullptr;
  PORTLARK_MOSQUITTO_FUNCTIONS(PORTLARK_MOSQUITTO_POINTER)
#undef PORTLARK_MOSQUITTO_POINTER
};

// Loads `file` and looks up every function, without initialising the library.
// The library stays loaded for good. Null with the reason in `error` when the
// file cannot be loaded or lacks one of the functions.
std::unique_ptr<MosquittoLibrary> OpenMosquittoLibrary(const char* file, std::string* error);

// libmosquitto.so.1, loaded and initialised (mosquitto_lib_init) by the first
// call in the process; every later call, from any thread, gets the same
// table, or the same failure with its reason in `error`. Never unloaded:
// another publisher may start later, and libmosquitto's initialisation is
// for the whole process.
const MosquittoLibrary* Mosquitto(std::string* error);

}  // namespace portlark
