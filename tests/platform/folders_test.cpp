#include "platform/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovek::platform {
namespace {

// Sets or clears an environment variable for the life of the object.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Folders, FollowTheXdgRules) {
  EnvOverride home("HOME", "/home/ann");
  {
    EnvOverride data("XDG_DATA_HOME", "/srv/data");
    EnvOverride config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(home_folder().value(), "/home/ann");
    EXPECT_EQ(local_app_data_folder().value(), "/srv/data");
    EXPECT_EQ(roaming_app_data_folder().value(), "/srv/config");
  }
  // Relative or empty values do not count.
  for (const char* ignored : {"relative/data", "", static_cast<const char*>(nullptr)}) {
    EnvOverride data("XDG_DATA_HOME", ignored);
    EnvOverride config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(local_app_data_folder().value(), "/home/ann/.local/share");
    EXPECT_EQ(roaming_app_data_folder().value(), "/home/ann/.config");
  }
}

TEST(Folders, HomeFallsBackToTheAccount) {
  EnvOverride home("HOME", "not/absolute");
  auto resolved = home_folder();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(resolved->is_absolute());
}

TEST(Folders, ProgramFileAndHostName) {
  auto program = program_file();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->filename(), "platform_test");
  auto name = raw_host_name();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(host_name_fallback(), "linux");
}

}  // namespace
}  // namespace tovek::platform
