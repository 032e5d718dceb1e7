// Libraries loaded when a command first needs them: a missing library or
// function is said by name, and one loaded is kept for the run.
#include "runtimelibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tdb::RuntimeLibrary;

TEST(RuntimeLibrary, FindsALibrarysFunctionsAndKeepsTheLibrary) {
  std::string error;
  const RuntimeLibrary* c = RuntimeLibrary::load("libc.so.6", error);
  ASSERT_NE(c, nullptr) << error;
  EXPECT_EQ(RuntimeLibrary::load("libc.so.6", error), c);
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(c->find("strlen", length, error)) << error;
  EXPECT_EQ(length("twelve bytes"), 12u);
}

TEST(RuntimeLibrary, SaysWhichLibraryOrFunctionIsMissing) {
  std::string error;
  EXPECT_EQ(RuntimeLibrary::load("libtdb-absent.so.7", error), nullptr);
  EXPECT_NE(error.find("libtdb-absent.so.7 cannot be loaded: "), std::string::npos) << error;
  // A failed load is not kept: the next asks again, and says so again.
  error.clear();
  EXPECT_EQ(RuntimeLibrary::load("libtdb-absent.so.7", error), nullptr);
  EXPECT_FALSE(error.empty());

  const RuntimeLibrary* c = RuntimeLibrary::load("libc.so.6", error);
  ASSERT_NE(c, nullptr) << error;
  void (*absent)() = nullptr;
  EXPECT_FALSE(c->find("tdb_no_such_function", absent, error));
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(error, "libc.so.6 has no tdb_no_such_function");
}

}  // namespace
