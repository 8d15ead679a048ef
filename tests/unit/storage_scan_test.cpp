#include "web/storage_scan.hpp"

#include <cstring>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/storage_tree.hpp"
#include "support/wait_until.hpp"
#include "test_platform.hpp"

namespace zirtavo::web {
namespace {

using namespace std::chrono_literals;
using testing::TempTree;
using testing::wait_until;

nlohmann::json state_of(const StorageScan& scan) { return nlohmann::json::parse(*scan.reply().body); }

// Collects until the scan has finished, as the serving loop does, and returns its state.
nlohmann::json finished_state(StorageScan& scan) {
  EXPECT_TRUE(wait_until(
      [&scan] {
        scan.collect();
        return !scan.running();
      },
      10s, 10ms));
  return state_of(scan);
}

// The real listing, started only once the scan has been told to stop: it then ends exactly as a
// cancelled listing does. `noticed` is fulfilled when the flag was seen.
Lister listing_after_stop(std::shared_ptr<std::promise<void>> noticed = std::make_shared<std::promise<void>>()) {
  return [noticed](const std::filesystem::path& path, const std::atomic<bool>& cancel) {
    if (wait_until([&cancel] { return cancel.load(); }, 10s, 1ms)) noticed->set_value();
    return storage::list(path, cancel);
  };
}

TEST(StorageScan, BeforeAnyScanOnlyRunningIsShown) {
  const StorageScan scan;
  EXPECT_FALSE(scan.running());
  EXPECT_EQ(*scan.reply().body, "{\"running\":false}");
  EXPECT_EQ(scan.reply().status, 200u);
}

TEST(StorageScan, AFinishedScanShowsTheListingAsTheListingModuleWritesIt) {
  TempTree tree;
  tree.folder("a/b");
  tree.file("a/b/data", 3000);
  tree.file("top", 10);
  StorageScan scan;
  ASSERT_FALSE(scan.start(tree.root()));
  EXPECT_TRUE(scan.running());
  const auto state = finished_state(scan);

  // Written out: the keys of every object in ascending order, the folder first (the larger).
  // The listing shows the folder as the system names it (on Windows its extended-length form,
  // with its separators escaped in JSON).
  const std::filesystem::path shown = testing::test_platform::on_windows
                                          ? testing::test_platform::long_path_form(tree.canonical())
                                          : std::filesystem::path(tree.canonical());
  const auto in_json = [](const std::filesystem::path& path) {
    std::string text;
    for (const char c : path.string()) {
      if (c == '\\') text += '\\';
      text += c;
    }
    return text;
  };
  const std::string root = in_json(shown);
  const std::string parent = in_json(shown.parent_path());
  const std::string child = in_json(shown / "a");
  EXPECT_EQ(*scan.reply().body,
            "{\"listing\":{\"directory\":\"" + root +
                "\",\"entries\":[{\"bytes\":3000,\"directory\":\"" + child +
                "\",\"kind\":\"directory\",\"name\":\"a\"},{\"bytes\":10,\"directory\":null,\"kind\":\"file\","
                "\"name\":\"top\"}],\"parent\":\"" + parent +
                "\",\"skipped\":0,\"total_bytes\":3010},\"running\":false}");
  EXPECT_EQ(state["listing"]["entries"][0]["bytes"], 3000);
  // Written once: every reply serves the same text.
  EXPECT_EQ(scan.reply().body.get(), scan.reply().body.get());
}

TEST(StorageScan, ASecondStartWhileRunningIsRefused) {
  TempTree tree;
  StorageScan scan(listing_after_stop());
  ASSERT_FALSE(scan.start(tree.root()));
  const auto refused = scan.start(tree.root());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409u);
  EXPECT_EQ(*refused->body, "{\"error\":\"Une analyse du stockage est d\u00e9j\u00e0 en cours.\"}");
  EXPECT_EQ(*scan.reply().body, "{\"running\":true}");
  scan.stop();
  finished_state(scan);
}

TEST(StorageScan, AStoppedScanStaysRunningUntilCollectedThenSaysCancelledWithThePathAsSent) {
  TempTree tree;
  StorageScan scan(listing_after_stop());
  // A path that is not canonical: the message repeats it as sent.
  const std::string sent = tree.root() + "/./";
  ASSERT_FALSE(scan.start(sent));
  scan.stop();
  EXPECT_EQ(state_of(scan)["running"], true);
  const auto state = finished_state(scan);
  EXPECT_EQ(state, (nlohmann::json{{"running", false}, {"error", sent + ": Analyse annul\u00e9e."}}));
}

TEST(StorageScan, FoldersThatCannotBeListedGiveThePathAndTheSystemText) {
  TempTree tree;
  tree.file("plain", 5);
  struct Case {
    std::string path;
    std::errc error;
  };
  for (const Case& c : {Case{tree.path("plain"), std::errc::not_a_directory},
                        Case{tree.path("missing"), std::errc::no_such_file_or_directory}}) {
    StorageScan scan;
    ASSERT_FALSE(scan.start(c.path));
    EXPECT_EQ(finished_state(scan)["error"], c.path + ": " + testing::test_platform::error_text(c.error));
  }
}

TEST(StorageScan, TheOutcomeIsRepeatedUntilTheNextStartClearsIt) {
  TempTree tree;
  StorageScan scan;
  ASSERT_FALSE(scan.start(tree.path("missing")));
  finished_state(scan);
  const std::string first = *scan.reply().body;
  scan.collect();
  scan.stop();
  EXPECT_EQ(*scan.reply().body, first);
  EXPECT_EQ(*scan.reply().body, first);

  StorageScan slow(listing_after_stop());
  ASSERT_FALSE(slow.start(tree.path("missing")));
  slow.stop();
  finished_state(slow);
  ASSERT_FALSE(slow.start(tree.root()));
  EXPECT_EQ(*slow.reply().body, "{\"running\":true}");
  slow.stop();
  finished_state(slow);
}

TEST(StorageScan, AScanThreadThatEndsWithoutAMessageIsReportedAsInterrupted) {
  StorageScan scan([](const std::filesystem::path&, const std::atomic<bool>&) -> tl::expected<storage::Listing, storage::ListError> {
    throw std::runtime_error("lost");
  });
  ASSERT_FALSE(scan.start("anything"));
  EXPECT_EQ(finished_state(scan), (nlohmann::json{{"running", false}, {"error", scan_interrupted_message}}));
}

TEST(StorageScan, DroppingTheScanTellsTheThreadToStopWithoutWaiting) {
  TempTree tree;
  auto noticed = std::make_shared<std::promise<void>>();
  auto seen = noticed->get_future();
  {
    StorageScan scan(listing_after_stop(noticed));
    ASSERT_FALSE(scan.start(tree.root()));
  }
  EXPECT_EQ(seen.wait_for(5s), std::future_status::ready);
}

// A listing stuck in the system (a folder on a share whose server is gone): it never looks at
// the flag and returns only when the test lets it go, with a listing that must go nowhere.
TEST(StorageScan, AStoppedScanStuckInTheSystemIsLeftBehindAsCancelled) {
  auto gate = std::make_shared<std::promise<void>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  StorageScan scan([opened = gate->get_future().share(), calls](const std::filesystem::path&, const std::atomic<bool>&)
                       -> tl::expected<storage::Listing, storage::ListError> {
    const int call = calls->fetch_add(1) + 1;
    opened.wait();
    storage::Listing late;
    late.directory = "/late-" + std::to_string(call);
    return late;
  });
  ASSERT_FALSE(scan.start("/share/dossier"));
  // Once the listing is under way and stuck, the scan still runs.
  ASSERT_TRUE(wait_until([&calls] { return calls->load() == 1; }, 5s, 1ms));
  scan.collect();
  EXPECT_EQ(state_of(scan)["running"], true);

  scan.stop();
  const auto stopped = std::chrono::steady_clock::now();
  const auto state = finished_state(scan);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_EQ(state, (nlohmann::json{{"running", false}, {"error", "/share/dossier: Analyse annul\u00e9e."}}));

  // Its walk still goes: it holds the disk, and no second scan starts beside it.
  EXPECT_TRUE(scan.holds_the_disk());
  const auto refused = scan.start("/share/autre");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409u);
  EXPECT_EQ(*refused->body, "{\"error\":\"Une analyse du stockage est d\u00e9j\u00e0 en cours.\"}");
  EXPECT_FALSE(scan.wait_for_walks(std::chrono::steady_clock::now() + 50ms));

  // Once the walk has ended, the scan is free again, and what the stuck thread sent never
  // shows: the state is the new scan's own.
  gate->set_value();
  EXPECT_TRUE(scan.wait_for_walks(std::chrono::steady_clock::now() + 5s));
  scan.collect();
  EXPECT_FALSE(scan.holds_the_disk());
  ASSERT_FALSE(scan.start("/share/autre"));
  EXPECT_EQ(finished_state(scan)["listing"]["directory"], "/late-2");
}

// A walk stuck for good (a share whose server is gone) keeps tests from starting for the grace
// only, and the next scan for as long as it lasts: at most one walk is ever left behind.
TEST(StorageScan, AWalkLeftBehindHoldsTheDiskForTheGraceOnly) {
  auto gate = std::make_shared<std::promise<void>>();
  StorageScan scan(
      [opened = gate->get_future().share()](const std::filesystem::path&, const std::atomic<bool>&)
          -> tl::expected<storage::Listing, storage::ListError> {
        opened.wait();
        return storage::Listing{};
      },
      300ms);
  ASSERT_FALSE(scan.start("/share"));
  scan.stop();
  finished_state(scan);
  EXPECT_TRUE(scan.holds_the_disk());
  EXPECT_TRUE(wait_until(
      [&scan] {
        scan.collect();
        return !scan.holds_the_disk();
      },
      5s, 10ms));
  EXPECT_FALSE(scan.running());
  const auto refused = scan.start("/autre");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409u);
  // Known to be stuck, it is not waited for when the program ends.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(scan.wait_for_walks(began + 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  // Once it has ended, the next scan starts.
  gate->set_value();
  EXPECT_TRUE(wait_until(
      [&scan] {
        scan.collect();
        return !scan.start("/autre");
      },
      5s, 10ms));
  finished_state(scan);
}

// A scan that is not stopped may take as long as it needs: only a stop leaves it behind.
TEST(StorageScan, AScanThatIsNotStoppedIsWaitedFor) {
  auto gate = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  auto listing_began = entered->get_future();
  StorageScan scan([opened = gate->get_future().share(), entered](
                       const std::filesystem::path&,
                       const std::atomic<bool>&) -> tl::expected<storage::Listing, storage::ListError> {
    entered->set_value();
    opened.wait();
    storage::Listing listing;
    listing.directory = "/slow";
    return listing;
  });
  ASSERT_FALSE(scan.start("/slow"));
  // Past the wait after which a stopped scan would be left behind, counted from the start of
  // the listing.
  ASSERT_EQ(listing_began.wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(stopped_scan_wait + 100ms);
  scan.collect();
  EXPECT_TRUE(scan.running());
  gate->set_value();
  EXPECT_EQ(finished_state(scan)["listing"]["directory"], "/slow");
}

}  // namespace
}  // namespace zirtavo::web
