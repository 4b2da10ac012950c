#include "device/agent.h"

#include <gtest/gtest.h>

#include "build_config/build_config.h"
#include "device/identity/support.h"

// The link's slot type belongs to the gateway link, which this test does not link; a stand-in
// records what the start did with it.
namespace tovek::device::client {
class LinkSlot {
 public:
  // A new slot begins at 0, so 0 after a run means the link was never started.
  int starts = 0;
};
}  // namespace tovek::device::client

namespace tovek::device {
namespace {

using testing::CapturedDiagnostics;
using testing::TempFolder;

platform::FolderResult at(std::filesystem::path p) { return p; }
platform::FolderResult fails(std::string text) { return std::unexpected(std::move(text)); }

// The source lambdas capture `this`, so a Start must stay where it was made; a copy's sources
// would still use the first one's folder.
struct Start {
  TempFolder tmp;
  FolderSources sources{
      .home = [this] { return at(tmp.path() / "home"); },
      .local_app_data = [this] { return at(tmp.path() / "local"); },
      .roaming_app_data = [this] { return at(tmp.path() / "roaming"); },
      .program_file = [this] { return at(tmp.path() / "opt" / "tovek" / "tovek"); },
      .local_state = [this] { return at(tmp.path() / "state"); },
      .local_cache = [this] { return at(tmp.path() / "cache"); },
  };
  // Must be the folder the agent works out for itself, since records are saved here for run() to
  // find.
  std::filesystem::path data() const { return tmp.path() / "local" / std::string(build_config::kAppId); }

  std::optional<DeviceRegistration> run() {
    AgentOptions options;
    // Copied at each run, so a source changed by the test beforehand takes effect.
    options.folders = sources;
    options.key_stores = KeyStores{};
    options.link.make_slot = [] { return std::make_shared<client::LinkSlot>(); };
    options.link.start_paired = [](const std::shared_ptr<DeviceState>& state, client::LinkSlot& slot) {
      // A null state returns before the count goes up, so it fails the test here and shows as a
      // missing start too.
      ASSERT_NE(state, nullptr);
      ++slot.starts;
    };
    return prepare_device_agent("9.8.7", std::move(options));
  }
};

TEST(AgentFolders, CollectsTheOwnFoldersInOrder) {
  Start s;
  auto folders = resolve_agent_folders(s.sources, "app.id");
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data_folder, s.tmp.path() / "local" / "app.id");
  EXPECT_EQ(folders->home, s.tmp.path() / "home");
  EXPECT_EQ(folders->state_folder, s.tmp.path() / "state" / "app.id");
  // The state folder holds the record of what the gateway did, so the gateway may not touch it either.
  const std::vector<std::filesystem::path> expected = {
      s.tmp.path() / "local" / "app.id", s.tmp.path() / "roaming" / "app.id", s.tmp.path() / "local" / "app.id",
      s.tmp.path() / "opt" / "tovek",    s.tmp.path() / "state" / "app.id",   s.tmp.path() / "cache" / "app.id"};
  // Order and repeats both count: the local folder is expected twice, and the program contributes
  // its parent folder, not the file itself.
  EXPECT_EQ(folders->own_folders, expected);

  // These two sources may fail without failing the whole call.
  s.sources.roaming_app_data = [] { return fails("no roaming folder"); };
  s.sources.program_file = [] { return fails("no program file"); };
  s.sources.local_state = [&s] { return at(s.tmp.path() / "local"); };  // where Windows keeps both
  s.sources.local_cache = [&s] { return at(s.tmp.path() / "local"); };
  folders = resolve_agent_folders(s.sources, "app.id");
  ASSERT_TRUE(folders);
  // Six entries become two: the failed sources add nothing, and state and cache folders that equal
  // the data folder add no further entry.
  EXPECT_EQ(folders->own_folders,
            (std::vector<std::filesystem::path>{s.tmp.path() / "local" / "app.id", s.tmp.path() / "local" / "app.id"}));
}

TEST(AgentStart, UnresolvedFoldersLeaveTheDeviceOut) {
  // The two sources the agent cannot do without, each failing alone.
  for (int which = 0; which < 2; ++which) {
    Start s;
    if (which == 0) s.sources.local_app_data = [] { return fails("the local data folder is unknown"); };
    if (which == 1) s.sources.home = [] { return fails("the home folder is unknown"); };
    const auto folders = resolve_agent_folders(s.sources, "app.id");
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error().error, which == 0 ? FolderError::data_folder_unknown : FolderError::home_unknown);
    CapturedDiagnostics diags;
    EXPECT_FALSE(s.run().has_value());
    // Exactly one line is expected, and it carries the failing source's own text.
    EXPECT_EQ(diags.lines(), std::vector<std::string>{
                                 std::string("device access unavailable: ") +
                                 (which == 0 ? "the local data folder is unknown" : "the home folder is unknown")});
  }
}

TEST(AgentStart, StartsTheLinkOnlyForACompletePairedRecord) {
  // Has everything a start needs; each case below changes at most one member, so a different count
  // can be laid to that member.
  DeviceIdentity complete;
  complete.public_key = "pk";
  complete.key_id = "kid";
  complete.key_store = KeyStoreKind::secret_service;
  complete.device_id = "dev";
  complete.gateway_url = "wss://gw.example/";
  complete.paired = true;

  struct Case {
    const char* name;
    std::function<void(DeviceIdentity&)> edit;
    int starts;
  };
  const Case cases[] = {
      {"complete", [](DeviceIdentity&) {}, 1},
      {"paused", [](DeviceIdentity& r) { r.paused = true; }, 1},
      {"not paired", [](DeviceIdentity& r) { r.paired = false; }, 0},
      {"no gateway", [](DeviceIdentity& r) { r.gateway_url.reset(); }, 0},
      {"no public key", [](DeviceIdentity& r) { r.public_key.reset(); }, 0},
      {"no device id", [](DeviceIdentity& r) { r.device_id.reset(); }, 0},
  };
  for (const Case& c : cases) {
    Start s;
    DeviceIdentity record = complete;
    c.edit(record);
    ASSERT_TRUE(save_identity(s.data(), record));
    CapturedDiagnostics diags;
    auto registration = s.run();
    ASSERT_TRUE(registration) << c.name;
    // The slot is there even in the cases where the link is not started.
    ASSERT_NE(registration->link_slot, nullptr);
    EXPECT_EQ(registration->link_slot->starts, c.starts) << c.name;
    EXPECT_EQ(snapshot_identity(*registration->state), record) << c.name;
    EXPECT_EQ(registration->state->paused.load(), record.paused) << c.name;
    EXPECT_EQ(registration->state->data_folder, s.data());
    EXPECT_EQ(registration->state->version, "9.8.7");
    // An incomplete record counts as an ordinary state, not an error, so nothing is reported for
    // it.
    EXPECT_TRUE(diags.lines().empty()) << c.name;
  }
}

TEST(AgentStart, MissingRecordGivesAnEmptyStateAndNoLink) {
  Start s;
  auto registration = s.run();
  ASSERT_TRUE(registration);
  EXPECT_EQ(snapshot_identity(*registration->state), DeviceIdentity{});
  EXPECT_EQ(registration->link_slot->starts, 0);
  EXPECT_FALSE(std::filesystem::exists(s.data())) << "starting writes nothing";

  // The activity record is ready for the request tasks, in the state folder.
  ASSERT_NE(registration->activity, nullptr);
  EXPECT_EQ(activity::installed_record(), registration->activity);
  EXPECT_EQ(registration->activity->file(),
            s.tmp.path() / "state" / std::string(build_config::kAppId) / "activity.jsonl");
  // The installed record is reached through a global function, so it is cleared here rather than
  // left pointing into this test's temporary folder.
  activity::install_record(nullptr);
}

}  // namespace
}  // namespace tovek::device
