// Loading libmosquitto at run time: a machine without it, or with a library
// of that name that is not it, makes a publisher fail with a reason the user
// can act on, never a crash at the first call.
#include <gtest/gtest.h>

#include <string>

#include "mqtt/mosquitto_library.h"

namespace portlark {
namespace {

TEST(MosquittoLibrary, AMissingOrWrongLibraryIsRefusedWithWhatToInstall) {
  const struct {
    const char* file;
    const char* error_says;
  } cases[] = {
      {"libmosquitto-not-here.so.1", "cannot load libmosquitto-not-here.so.1 ("},
      // Loads, but holds none of the functions.
      {"libm.so.6", "libm.so.6 has no mosquitto_lib_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_EQ(OpenMosquittoLibrary(c.file, &error), nullptr);
    EXPECT_NE(error.find(c.error_says), std::string::npos) << error;
    EXPECT_NE(error.find("install the libmosquitto1 package"), std::string::npos) << error;
  }
}

// A process that links libmosquitto already (these tests do) gets that same
// library, not a second copy with a second initialisation.
TEST(MosquittoLibrary, TheRealOneIsLoadedOnceAndSharedWithTheProcess) {
  std::string error;
  const MosquittoLibrary* library = Mosquitto(&error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(Mosquitto(&error), library);
  EXPECT_EQ(library->mosquitto_strerror, &::mosquitto_strerror);
}

}  // namespace
}  // namespace portlark
