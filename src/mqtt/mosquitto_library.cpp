#include "mqtt/mosquitto_library.h"

#include <dlfcn.h>

namespace portlark {

namespace {

std::string DlError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::unique_ptr<MosquittoLibrary> OpenMosquittoLibrary(const char* file, std::string* error) {
  // RTLD_LOCAL: its symbols, and OpenSSL's, stay out of the way of anything
  // else the process loads. RTLD_NOW: a library whose own dependencies are
  // broken fails here, with a reason, rather than at some later call.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = std::string("cannot load ") + file + " (" + DlError() +
             "): install the libmosquitto1 package";
    return nullptr;
  }
  auto library = std::make_unique<MosquittoLibrary>();
  std::string missing;
#define PORTLARK_MOSQUITTO_LOOKUP(name)                                        \
  library->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (library->name == nullptr && missing.empty()) missing = #name;
  PORTLARK_MOSQUITTO_FUNCTIONS(PORTLARK_MOSQUITTO_LOOKUP)
#undef PORTLARK_MOSQUITTO_LOOKUP
  if (!missing.empty()) {
    *error = std::string(file) + " has no " + missing +
             ": install the libmosquitto1 package, version 1.6 or later";
    ::dlclose(handle);
    return nullptr;
  }
  return library;
}

const MosquittoLibrary* Mosquitto(std::string* error) {
  static std::string load_error;
  // A function-local static: initialised exactly once, even when two
  // publishers start on two threads at the same moment.
  static const MosquittoLibrary* const library = [] {
    std::unique_ptr<MosquittoLibrary> opened =
        OpenMosquittoLibrary(kMosquittoLibraryFile, &load_error);
    // Sets up OpenSSL and the library's random numbers for the whole
    // process; mosquitto_lib_cleanup is never called.
    if (opened != nullptr) opened->mosquitto_lib_init();
    return opened.release();
  }();
  if (library == nullptr && error != nullptr) *error = load_error;
  return library;
}

}  // namespace portlark
