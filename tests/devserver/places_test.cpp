// Where the devserver looks for its material and ready file, installed and in its build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devserver/places.h"
#include "support/temp_folder.h"

namespace tovek::devserver {
namespace {
namespace fs = std::filesystem;

class DevserverPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "usr/bin");
    fs::create_directories(root_ / "usr/share/tovek-devserver");
  }

  PlaceInputs inputs() const {
    return PlaceInputs{root_ / "usr/bin/tovek-devserver",
                       "../share",
                       "/build/dev-material",
                       "/build/demo/ready.json",
                       "/run/user/1000",
                       "/home/u/.state",
                       "/home/u"};
  }
  void install_material() const { std::ofstream(root_ / "usr/share/tovek-devserver/request-signer.key") << "key"; }

  test_support::TempFolder folder_{"tovek-places"};
  const fs::path& root_ = folder_.path();
};

TEST_F(DevserverPlaces, ABuildTreeRunUsesTheTreesMaterialAndReadyFile) {
  const Places places = find_places(inputs());
  EXPECT_EQ(places.material, "/build/dev-material");
  EXPECT_EQ(places.ready_file, "/build/demo/ready.json");
  // An unknown program file is no installed one.
  install_material();
  PlaceInputs unknown = inputs();
  unknown.executable.clear();
  EXPECT_EQ(find_places(unknown).material, "/build/dev-material");
}

TEST_F(DevserverPlaces, AnInstalledDevserverUsesTheMaterialBesideItAndTheUsersFolders) {
  install_material();
  struct Case {
    std::string runtime, state, home;
    fs::path ready;
  };
  const Case cases[] = {
      {"/run/user/1000", "/home/u/.state", "/home/u", "/run/user/1000/tovek-devserver/ready.json"},
      {"", "/home/u/.state", "/home/u", "/home/u/.state/tovek-devserver/ready.json"},
      {"", "", "/home/u", "/home/u/.local/state/tovek-devserver/ready.json"},
  };
  for (const Case& c : cases) {
    PlaceInputs in = inputs();
    in.runtime_dir = c.runtime;
    in.state_home = c.state;
    in.home = c.home;
    const Places places = find_places(in);
    EXPECT_EQ(places.material, root_ / "usr/share/tovek-devserver");
    EXPECT_EQ(places.ready_file, c.ready);
  }
}

}  // namespace
}  // namespace tovek::devserver
