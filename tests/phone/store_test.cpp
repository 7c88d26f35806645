// The phone store: locked files, the settings file, the per-handle file with its migration, and the lifecycle.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "phone/audio/output_devices.hpp"
#include "phone/call_state.hpp"
#include "phone/handle_file.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_files.hpp"
#include "phone/store_json.hpp"
#include "phone/window_events.hpp"
#include "support/temp_home.hpp"
#include "support/window_post_recorder.hpp"

namespace {
using nlohmann::json;
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// The store's state is process-wide, so it is cleared both before and after each test, under
// state_mutex. The paths are asked for anew at each use and lie in the test's own data folder.
struct StoreTest : ::testing::Test {
  test_support::temp_home home;
  void SetUp() override {
    phone::reset_settings();
    std::lock_guard state(phone::state_mutex);
    phone::store_id.clear();
    phone::own_handle.clear();
    phone::clear_store_lists();
  }
  void TearDown() override {
    // Hooks are taken out whether or not the test installed them, so that none outlives its test.
    test_support::remove_post_recorder();
    phone::set_sign_in_worker(nullptr);
    std::lock_guard state(phone::state_mutex);
    phone::store_id.clear();
    phone::clear_store_lists();
    phone::reset_settings();
  }
  std::string settings_path() { return phone::settings_file_path(); }
  std::string handle_path(const std::string& id) { return phone::handle_file_path_of(id); }
  json file_json(const std::string& path) { return json::parse(read_text(path)); }
  std::vector<std::string> store_folder_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(settings_path()).parent_path()))
      names.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---- locked files ----

TEST_F(StoreTest, LockedFileCreatesReadsAndReplacesWhole) {
  const std::string path = settings_path();
  EXPECT_EQ(fs::path(path).parent_path().filename(), "vphone");
  phone::locked_file f;
  // A missing file is created by the open, so the first read succeeds and replaces the "x" with
  // nothing.
  ASSERT_TRUE(phone::open_locked_file(path, f));
  std::string text = "x";
  ASSERT_TRUE(phone::read_locked_file(f, text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(phone::write_locked_file(f, "a much longer first text"));
  // The shorter text must replace the whole file. Written over the start without cutting the rest,
  // it would read "shorth longer first text".
  ASSERT_TRUE(phone::write_locked_file(f, "short"));
  ASSERT_TRUE(phone::read_locked_file(f, text));
  EXPECT_EQ(text, "short");
  phone::close_locked_file(f);
  EXPECT_FALSE(f.valid());
  // Once closed, the handle refuses reads and writes instead of touching the file; an empty path
  // is refused at the open.
  EXPECT_FALSE(phone::read_locked_file(f, text));
  EXPECT_FALSE(phone::write_locked_file(f, "no"));
  phone::locked_file none;
  EXPECT_FALSE(phone::open_locked_file("", none));
}

TEST_F(StoreTest, SecondOpenerWaitsForTheHolder) {
  const std::string path = settings_path();
  phone::locked_file held;
  ASSERT_TRUE(phone::open_locked_file(path, held));

  std::atomic<bool> thread_got{false};
  // A waiter in the same process as well as one in another: a lock owned by the process, as POSIX
  // record locks are, would hold back the child but let this thread through.
  std::thread other([&] {
    phone::locked_file f;
    phone::open_locked_file(path, f);
    thread_got = true;
    phone::close_locked_file(f);
  });
  // After the fork the child has its own copy of memory, so an atomic could not carry its answer
  // back; a pipe can.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    phone::locked_file f;
    const bool ok = phone::open_locked_file(path, f);
    char c = ok ? 'y' : 'n';
    (void)!write(pipe_fds[1], &c, 1);
    // _exit skips destructors and exit handlers. Otherwise the child would run the parent's test
    // cleanup, including that of the shared temporary folder.
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies without answering ends the
  // read below with 0 bytes instead of blocking it for ever.
  close(pipe_fds[1]);
  // Gives both waiters time to reach the lock. A slow machine cannot make the checks fail, since
  // neither may pass while the lock is held, however late it comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(thread_got.load());
  fd_set set;
  FD_ZERO(&set);
  FD_SET(pipe_fds[0], &set);
  timeval no_wait{0, 0};
  // The zero timeout turns select into a poll: 0 means the child has written nothing yet.
  EXPECT_EQ(select(pipe_fds[0] + 1, &set, nullptr, nullptr, &no_wait), 0) << "the child got the lock";

  // Both waiters can now go on, in either order, since each closes the file or exits after its
  // turn.
  phone::close_locked_file(held);
  other.join();
  EXPECT_TRUE(thread_got.load());
  char c = 0;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  close(pipe_fds[0]);
  int status = 0;
  // Reaps the child so that no zombie is left behind.
  waitpid(child, &status, 0);
}

// Spaces and a leading @ go, the text is cut at the next @, letters are lowered, and bytes other
// than letters, digits, _ and - are dropped. No path separator survives, so "../../etc" becomes
// "etc". Different handles can share an id, as "Al.ice" and "alice" do, and a handle can end up
// with none.
TEST(StoreFileId, KeepsTheLowerCasedLocalPartsSafeBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice", "alice"},
      {"  @Alice@veltrio.test", "alice"},
      {"Al.ice_B-2@other.example", "alice_b-2"},
      {"ALICE", "alice"},
      {"\xc3\xa9\xc3\xa9", ""},
      {"../../etc", "etc"},
      {"", ""},
  };
  for (const auto& [handle, id] : cases) EXPECT_EQ(phone::handle_file_id(handle), id) << handle;
}

// ---- the settings file ----

TEST_F(StoreTest, SettingsLoadRulesAsATable) {
  struct row {
    json doc;
    std::int32_t volume, voice, theme, notify;
  };
  // Volume goes to the nearest of 50, 100, 150 and 200, halves upward: 74 gives 50, 75 gives 100.
  // Values beyond the ends are clamped, as is voice to 1 to 5. Theme and notify are not clamped: a
  // value out of range, such as theme 5 or notify 4, falls back to 0.
  const std::vector<row> rows = {
      {json::object(), 100, 1, 0, 0},
      {{{"volume", 74}}, 50, 1, 0, 0},
      {{{"volume", 75}}, 100, 1, 0, 0},
      {{{"volume", 124}}, 100, 1, 0, 0},
      {{{"volume", 125}}, 150, 1, 0, 0},
      {{{"volume", 174}}, 150, 1, 0, 0},
      {{{"volume", 175}}, 200, 1, 0, 0},
      {{{"volume", 1000}}, 200, 1, 0, 0},
      {{{"volume", -5}}, 50, 1, 0, 0},
      {{{"volume", 1e300}}, 200, 1, 0, 0},
      {{{"volume", 149.9}}, 150, 1, 0, 0},
      {{{"voice", 0}}, 100, 1, 0, 0},
      {{{"voice", 5}}, 100, 5, 0, 0},
      {{{"voice", 9}}, 100, 5, 0, 0},
      {{{"theme", -1}, {"notify", 4}}, 100, 1, 0, 0},
      {{{"theme", 5}, {"notify", 3}}, 100, 1, 0, 3},
      {{{"theme", 4}, {"notify", 2}}, 100, 1, 4, 2},
  };
  for (const auto& r : rows) {
    phone::reset_settings();
    phone::volume_percent = 7;  // an absent key still gives its default
    write_text(settings_path(), r.doc.dump());
    phone::load_settings_file();
    EXPECT_EQ(phone::volume_percent.load(), r.volume) << r.doc;
    EXPECT_EQ(phone::voice_level.load(), r.voice) << r.doc;
    EXPECT_EQ(phone::theme_index, r.theme) << r.doc;
    EXPECT_EQ(phone::notify_mode, r.notify) << r.doc;
  }
}

TEST_F(StoreTest, SettingsLoadStopsAtTheFirstValueOfTheWrongType) {
  write_text(settings_path(), R"({"admin": true, "theme": 3, "notify": 1, "volume": 150, "voice": 4,
    "bsv": "yes", "output": "sink-1", "main_x": 10, "main_y": 20, "boxes": [{"k": 1, "x": 5, "y": 6}]})");
  // Here bsv is the wrong type. What was read before it stays in force and the rest keeps its
  // defaults. The order is the loader's own, not the keys' sorted order: voice sorts after bsv and
  // is applied, boxes sorts before it and is not.
  phone::load_settings_file();
  EXPECT_TRUE(phone::admin_mode);
  EXPECT_EQ(phone::theme_index, 3);
  EXPECT_EQ(phone::voice_level.load(), 4);
  EXPECT_FALSE(phone::display_bsv);
  EXPECT_EQ(phone::output_device_id, "");
  EXPECT_FALSE(phone::main_window_position.valid);
  EXPECT_FALSE(phone::card_positions[1].valid);
}

TEST_F(StoreTest, TheSpeakerIdIsSharedWithTheAudioThreadUnderItsLock) {
  // The audio thread's part: it sets the id under its lock whenever it opens a speaker by default.
  const std::string first(48, 'a'), second(96, 'b');
  // Set before the thread starts; otherwise the first round could read the empty default and count
  // it as torn.
  phone::output_device_id = first;
  std::atomic<bool> done{false};
  std::thread audio_side([&] {
    // The two ids differ in length and letter, so a mixture of them, or a wrong length, matches
    // neither.
    for (std::size_t i = 0; !done.load(); ++i) {
      std::lock_guard lock(phone::audio::output_mutex);
      phone::output_device_id = std::string(i % 2 == 0 ? first : second);  // a new buffer each time
    }
  });
  std::string torn;
  for (int i = 0; i < 5000 && torn.empty(); ++i) {
    json doc = json::object();
    phone::write_settings_keys(doc, true);
    const std::string written = doc.value("output", std::string());
    if (written != first && written != second) torn = written.empty() ? "(empty)" : written;
    // Applying an id stores it as well, so the settings side is tested both reading and writing
    // against the other thread.
    EXPECT_TRUE(phone::apply_settings_keys(json{{"output", i % 2 == 0 ? second : first}}, true));
  }
  // Must come before the join, or the thread would loop for ever.
  done = true;
  audio_side.join();
  EXPECT_EQ(torn, "") << "the settings wrote an id torn by the audio thread";
}

TEST_F(StoreTest, SettingsPositionsAndBoxes) {
  write_text(settings_path(), R"({"main_x": 10, "boxes": [{"k": 0, "x": 1, "y": 1}, {"k": 12, "x": 1, "y": 1},
    {"k": 3}, {"k": 11, "x": -4, "y": 9}], "output": 5})");
  // Box numbers 0 and 12 lie outside the accepted range, whose last number is 11. A box with a
  // number but no coordinates is valid at 0, 0, while a main window position needs both. The
  // number given as output is refused without costing the boxes.
  phone::load_settings_file();
  EXPECT_FALSE(phone::main_window_position.valid) << "main_x without main_y";
  EXPECT_EQ(phone::output_device_id, "");
  for (int k : {1, 2, 4, 10}) EXPECT_FALSE(phone::card_positions[k].valid) << k;
  EXPECT_TRUE(phone::card_positions[3].valid);
  EXPECT_EQ(phone::card_positions[3].x, 0);
  EXPECT_EQ(phone::card_positions[3].y, 0);
  EXPECT_EQ(phone::card_positions[11].x, -4);
  EXPECT_EQ(phone::card_positions[11].y, 9);
}

TEST_F(StoreTest, FirstSaveWritesExactlyTheseBytes) {
  phone::load_settings_file();  // no file yet: created empty, nothing changes
  EXPECT_EQ(read_text(settings_path()), "");
  {
    // save_settings_file expects the caller to hold store_mutex.
    std::lock_guard store(phone::store_mutex);
    ASSERT_TRUE(phone::save_settings_file());
  }
  // nlohmann keeps object keys sorted, hence the alphabetical order. An unset output or window
  // position is left out, while boxes is written even when empty.
  EXPECT_EQ(read_text(settings_path()),
            "{\n  \"admin\": false,\n  \"boxes\": [],\n  \"bsv\": false,\n  \"notify\": 0,\n  \"theme\": 0,\n"
            "  \"voice\": 1,\n  \"volume\": 100\n}");
  phone::output_device_id = "alsa_output.pci";
  phone::main_window_position = {-3, 40, true};
  phone::card_positions[2] = {7, 8, true};
  {
    std::lock_guard store(phone::store_mutex);
    ASSERT_TRUE(phone::save_settings_file());
  }
  // Only positions marked valid are written, each with its index as k.
  EXPECT_EQ(read_text(settings_path()),
            "{\n  \"admin\": false,\n  \"boxes\": [\n    {\n      \"k\": 2,\n      \"x\": 7,\n      \"y\": 8\n    }\n"
            "  ],\n  \"bsv\": false,\n  \"main_x\": -3,\n  \"main_y\": 40,\n  \"notify\": 0,\n  \"output\": "
            "\"alsa_output.pci\",\n  \"theme\": 0,\n  \"voice\": 1,\n  \"volume\": 100\n}");
}

TEST_F(StoreTest, SaveKeepsKeysItDoesNotManageAndSetsDamagedFilesAside) {
  write_text(settings_path(), R"({"saved": [{"id": "m1"}], "calls": [], "legacy_saved_owner": "bob",
    "output": "kept", "main_x": 1, "main_y": 2, "something": {"deep": [1, 2]}})");
  {
    std::lock_guard store(phone::store_mutex);
    // The save merges into what the file holds. The file was never loaded here, so the output id
    // and window position are unset in memory; the file's own values stay instead of being erased.
    ASSERT_TRUE(phone::save_settings_file());
  }
  json saved = file_json(settings_path());
  EXPECT_EQ(saved["saved"], json::parse(R"([{"id": "m1"}])"));
  EXPECT_EQ(saved["legacy_saved_owner"], "bob");
  EXPECT_EQ(saved["output"], "kept");
  EXPECT_EQ(saved["main_x"], 1);
  EXPECT_EQ(saved["something"]["deep"], json::parse("[1, 2]"));

  // Not an object, then cut short: each is kept under a name of its own before the file is replaced.
  for (const std::string damaged : {"[1, 2, 3]", "{\"saved\": [{\"id\": \"m"}) {
    write_text(settings_path(), damaged);
    // Back to defaults first, so the volume of 100 below cannot come from an earlier round.
    phone::reset_settings();
    phone::load_settings_file();
    EXPECT_EQ(phone::volume_percent.load(), 100);
    // Held to the end of this round only, so the next round's load runs without it.
    std::lock_guard store(phone::store_mutex);
    ASSERT_TRUE(phone::save_settings_file());
    EXPECT_TRUE(file_json(settings_path()).is_object());
  }
  EXPECT_EQ(read_text(settings_path() + ".bad"), "[1, 2, 3]");
  // The second damaged file takes the next free name, so the first copy is not overwritten.
  EXPECT_EQ(read_text(settings_path() + ".bad.2"), "{\"saved\": [{\"id\": \"m");
}

// ---- the per-handle file ----

json sample_saved(int n, const std::string& id, const std::string& from) {
  // The audio must not be empty, because the load drops saved entries without any.
  return {{"n", n}, {"id", id}, {"from", from}, {"audio", "AAEC"}};
}

TEST_F(StoreTest, FirstSignInBuildsTheFileAndSavesEveryKey) {
  // A sign-in both loads and saves, so the complete file exists as soon as the call returns,
  // filled with defaults.
  phone::switch_handle("alice");
  const json doc = file_json(handle_path("alice"));
  EXPECT_EQ(doc["answerphone"], false);
  EXPECT_EQ(doc["phone_fee"], 1);
  for (const char* key : {"calls", "heard", "inbox", "saved", "tomb", "blocked", "boxes"})
    EXPECT_EQ(doc[key], json::array()) << key;
  for (const char* key : {"theme", "notify", "volume", "voice", "bsv", "greet_on"}) EXPECT_TRUE(doc.contains(key)) << key;
  // admin stays in the settings file alone, and greet_audio is left out while there is no
  // recording.
  EXPECT_FALSE(doc.contains("admin"));
  EXPECT_FALSE(doc.contains("greet_audio"));
  EXPECT_TRUE(phone::handle_file_loaded());
}

TEST_F(StoreTest, UpgradeHandsTheOldSavedMessagesToTheFirstHandleOnly) {
  // The old layout, with messages and calls inside the settings file. The calls belong to several
  // handles.
  json old = {{"answerphone", true},
              {"saved", {sample_saved(1, "m1", "carol"), sample_saved(2, "m2", "dave")}},
              {"calls", json::parse(R"([{"from": "carol", "to": "Alice@veltrio.test", "secs": 5},
                                         {"from": "bob", "to": "carol", "secs": 7},
                                         {"from": "dave", "to": "alice", "secs": 9},
                                         {"from": "Al.ice@veltrio.test", "to": "bob", "secs": 11}])")}};
  write_text(settings_path(), old.dump(2));
  phone::switch_handle("alice");
  {
    // Calls are shared out by file id on either end: those of 5, 9 and 11 seconds involve alice,
    // the one of 7 does not. The saved messages name no owner, so the first handle to sign in
    // takes both.
    std::lock_guard state(phone::state_mutex);
    ASSERT_EQ(phone::saved_list.size(), 2u);
    // "Al.ice" shares alice's file: the dot is no part of a file id.
    ASSERT_EQ(phone::call_log.size(), 3u);
    EXPECT_EQ(phone::call_log[1].secs, 9);
    EXPECT_EQ(phone::call_log[2].secs, 11);
    EXPECT_TRUE(phone::answer_phone_on);
  }
  // Records who took the saved messages, which is what keeps them from the next handle.
  EXPECT_EQ(file_json(settings_path())["legacy_saved_owner"], "alice");

  phone::switch_handle("bob");
  {
    std::lock_guard state(phone::state_mutex);
    EXPECT_TRUE(phone::saved_list.empty());
    // bob gets no saved messages but still his calls, of 7 and 11 seconds. The one of 11 is in
    // alice's file too, since both took part.
    ASSERT_EQ(phone::call_log.size(), 2u);
    EXPECT_EQ(phone::call_log[0].secs, 7);
  }
  // Alice's messages stay hers.
  EXPECT_EQ(file_json(handle_path("alice"))["saved"].size(), 2u);
  EXPECT_EQ(file_json(settings_path())["legacy_saved_owner"], "alice");
}

TEST_F(StoreTest, HandleFileFiltersAndCapsAsATable) {
  json inbox = json::array();
  // With the three entries below the inbox has 2004. Those three are dropped first, and the cap of
  // 2000 then removes i0, leaving i1 to i2000. Capping first would leave i4 to i2000, only 1997
  // messages.
  for (int i = 0; i < 2001; ++i) inbox.push_back({{"id", "i" + std::to_string(i)}, {"from", "x"}, {"audio", "AAEC"}});
  inbox.push_back({{"id", "tombed"}, {"from", "x"}, {"audio", "AAEC"}});
  inbox.push_back({{"id", "heard1"}, {"from", "x"}, {"audio", "AAEC"}});
  inbox.push_back({{"id", "noaudio"}, {"from", "x"}, {"audio", ""}});
  // One odd value costs only itself. The three spellings of eve become one and the 5 and the empty
  // name go; saved entries numbered 0 or without audio go; sats of 1e300 is held at the largest
  // 64-bit value; the repeated tomb id is kept twice.
  json doc = {{"answerphone", true},
              {"phone_fee", 101},
              {"greet_on", true},
              {"greet_audio", "not base64!"},
              {"blocked", {"Eve", " eve@veltrio.test", "EVE@else", 5, "", "mallory"}},
              {"heard", {"heard1"}},
              {"tomb", {"tombed", "tombed"}},
              {"saved", {sample_saved(0, "zero", "x"), json{{"n", 3}, {"id", "quiet"}, {"audio", ""}},
                         sample_saved(4, "kept", "x")}},
              {"calls", json::parse(R"([{"from": "a", "to": "b", "secs": -1, "sats": 1e300, "ts": 5, "missed": true}])")},
              {"inbox", inbox},
              {"theme", 2}};
  write_text(handle_path("alice"), doc.dump(2));  // as the store writes it
  phone::switch_handle("alice");
  // Taken only after the sign-in. load_handle_data further down runs under the caller's lock.
  std::lock_guard state(phone::state_mutex);
  EXPECT_TRUE(phone::answer_phone_on);
  EXPECT_EQ(phone::phone_fee, 1);
  EXPECT_TRUE(phone::greet_on);
  EXPECT_TRUE(phone::greet_audio.empty());
  EXPECT_EQ(phone::blocked_handles, (std::vector<std::string>{"eve", "mallory"}));
  EXPECT_EQ(phone::tomb_ids.size(), 2u);
  ASSERT_EQ(phone::saved_list.size(), 1u);
  EXPECT_EQ(phone::saved_list[0].id, "kept");
  EXPECT_EQ(phone::saved_list[0].n, 1) << "renumbered";
  EXPECT_EQ(phone::saved_list[0].codec, "gsm");
  ASSERT_EQ(phone::call_log.size(), 1u);
  EXPECT_EQ(phone::call_log[0].secs, -1);
  EXPECT_EQ(phone::call_log[0].sats, INT64_MAX);
  ASSERT_EQ(phone::inbox.size(), 2000u);
  EXPECT_EQ(phone::inbox.front().id, "i1");
  EXPECT_EQ(phone::inbox.back().id, "i2000");
  EXPECT_EQ(phone::theme_index, 2);

  // A fee outside 1 to 100 becomes 1 instead of being clamped: 101 gives 1, not 100.
  for (const auto& [fee, expected] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {100, 100}, {101, 1}}) {
    phone::load_handle_data(json{{"phone_fee", fee}});
    EXPECT_EQ(phone::phone_fee, expected) << fee;
  }
}

TEST_F(StoreTest, HandleFileWritesOptionalFieldsOnlyWhenTheyMeanSomething) {
  std::lock_guard state(phone::state_mutex);
  // A saved message's txid is written only at its full 64 characters, so the one of 63 is left
  // out. gsm is not written because a load assumes it where no codec is named.
  phone::saved_list = {{1, "a", "x", "\x01", "gsm", std::string(63, 'f')}, {2, "b", "x", "\x02", "ima", std::string(64, 'e')}};
  // Calls are less strict: the txid "short" is written as it is. missed is written even when
  // false, hide only when true, and id only when not empty.
  phone::call_log = {{"a", "b", 1, 2, 3, false, false, "", "short"}, {"a", "b", 1, 2, 3, true, true, "c1", ""}};
  phone::inbox = {{"m", "x", "\x03", "gsm", "t", 4, 5, {}}, {"", "x", "\x03", "gsm", "", 0, 0, {}}};
  const json doc = phone::build_handle_data();
  EXPECT_FALSE(doc["saved"][0].contains("txid"));
  EXPECT_FALSE(doc["saved"][0].contains("codec"));
  EXPECT_EQ(doc["saved"][1]["codec"], "ima");
  EXPECT_EQ(doc["saved"][1]["txid"], std::string(64, 'e'));
  EXPECT_EQ(doc["calls"][0], json::parse(R"({"from":"a","to":"b","secs":1,"sats":2,"ts":3,"missed":false,"txid":"short"})"));
  EXPECT_EQ(doc["calls"][1]["hide"], true);
  EXPECT_EQ(doc["calls"][1]["id"], "c1");
  // The second message has no id and is not written.
  ASSERT_EQ(doc["inbox"].size(), 1u);
  EXPECT_FALSE(doc["inbox"][0].contains("txid"));

  // Round trip: what is loaded back is what was written.
  const std::string first = doc.dump(2);
  // Emptied first, so that the second dump can only hold what the load brought back.
  phone::clear_store_lists();
  phone::load_handle_data(json::parse(first));
  EXPECT_EQ(phone::build_handle_data().dump(2), first);
}

TEST_F(StoreTest, AFileThatDoesNotQualifyOrParseIsKeptAsideAndRebuilt) {
  // Parses as an object but holds none of a handle's data, so it is set aside whole, its theme
  // included, and a new file is built.
  write_text(handle_path("alice"), R"({"theme": 2})");
  phone::switch_handle("alice");
  EXPECT_EQ(phone::theme_index, 0) << "its theme is not applied";
  EXPECT_EQ(read_text(handle_path("alice") + ".bad"), R"({"theme": 2})");
  EXPECT_TRUE(file_json(handle_path("alice")).contains("saved"));

  // Signing in again to the current handle changes nothing and would not read the file. The
  // sign-out also saves, so the damaged text has to be written after it.
  phone::switch_handle("");
  write_text(handle_path("alice"), R"({"saved": [{"n": 1, "id": "m1", "audio": "AA)");
  phone::switch_handle("alice");
  EXPECT_EQ(read_text(handle_path("alice") + ".bad.2"), R"({"saved": [{"n": 1, "id": "m1", "audio": "AA)");
}

TEST_F(StoreTest, AWrongTypeInAGoodFileLosesNothing) {
  // Two values have the wrong type: the id 77 and the text in calls. The rest still loads, both
  // messages included, and the original bytes are kept aside because the rebuilt file cannot hold
  // what was not understood.
  const std::string original = R"({"saved": [{"n": 1, "id": "m1", "from": "x", "audio": "AAEC"},
    {"n": 2, "id": 77, "from": "y", "audio": "AAEC"}], "calls": "oops", "answerphone": true})";
  write_text(handle_path("alice"), original);
  phone::switch_handle("alice");
  {
    std::lock_guard state(phone::state_mutex);
    EXPECT_TRUE(phone::answer_phone_on);
    EXPECT_EQ(phone::saved_list.size(), 2u);
  }
  EXPECT_EQ(read_text(handle_path("alice") + ".bad"), original);
}

TEST_F(StoreTest, ASignInWhoseLoadFailedNeverOverwritesTheFile) {
  // The failed load comes first, or after a good load of the same handle and a sign-out in between.
  for (const bool loaded_before : {false, true}) {
    SCOPED_TRACE(loaded_before);
    // Puts the same content back for each round, since the sign-ins of the round before rewrote
    // the file.
    write_text(handle_path("alice"),
               R"({"answerphone": true, "saved": [{"n": 1, "id": "m1", "from": "x", "audio": "AAEC"}]})");
    if (loaded_before) {
      phone::switch_handle("alice");
      ASSERT_TRUE(phone::handle_file_loaded());
      phone::switch_handle("");
    }
    // Read only now, because in the second round the sign-out has just saved the file in the
    // store's own layout.
    const std::string original = read_text(handle_path("alice"));
    // A settings file that cannot be opened (a folder in its place) makes the sign-in's load fail.
    fs::remove(settings_path());
    fs::create_directory(settings_path());
    phone::switch_handle("alice");
    EXPECT_FALSE(phone::handle_file_loaded());
    {
      std::lock_guard state(phone::state_mutex);
      EXPECT_TRUE(phone::saved_list.empty());
      // Differs from the file, so a save that went through by mistake would change it.
      phone::answer_phone_on = false;
    }
    // Refused, because memory holds empty lists that did not come from the file; writing them
    // would erase alice's message.
    EXPECT_FALSE(phone::save_all_taking_state());
    // Changing handles normally saves the one being left, so this path must hold back as well.
    phone::switch_handle("bob");
    EXPECT_EQ(read_text(handle_path("alice")), original);
    // Removes the folder, which works only while it is empty. The sign-in after it can load again.
    fs::remove(settings_path());
    phone::switch_handle("alice");
    EXPECT_TRUE(phone::handle_file_loaded());
    {
      std::lock_guard state(phone::state_mutex);
      EXPECT_EQ(phone::saved_list.size(), 1u);
    }
    phone::switch_handle("");
  }
}

TEST_F(StoreTest, AStoreOfManyMegabytesReadsBackAtTheNextSignIn) {
  phone::switch_handle("alice");
  const std::size_t messages = 140;  // a minute of GSM each: the file passes 16 MiB of Base64
  {
    std::lock_guard state(phone::state_mutex);
    for (std::size_t i = 0; i < messages; ++i) {
      phone::saved_item item;
      item.n = static_cast<std::int32_t>(i + 1);
      item.id = "m" + std::to_string(i);
      item.from = "bob";
      // 97500 bytes become 130000 in Base64, and 140 of those are 18200000, above the 16777216
      // checked below. The letter changes with each message, so a mixed-up one would show.
      item.audio.assign(97500, static_cast<char>('a' + i % 26));
      phone::saved_list.push_back(std::move(item));
    }
    // Unlike save_all_taking_state, save_all is called with state_mutex already held.
    ASSERT_TRUE(phone::save_all());
  }
  ASSERT_GT(fs::file_size(handle_path("alice")), std::size_t{16} << 20);
  // Leaving alice empties her lists in memory, so the return has to read the big file.
  phone::switch_handle("bob");
  phone::switch_handle("alice");
  EXPECT_TRUE(phone::handle_file_loaded());
  std::lock_guard state(phone::state_mutex);
  ASSERT_EQ(phone::saved_list.size(), messages);
  EXPECT_EQ(phone::saved_list.back().audio, std::string(97500, static_cast<char>('a' + (messages - 1) % 26)));
}

TEST_F(StoreTest, ASettingsFileThatCannotBeReadIsSetAsideNotOverwritten) {
  write_text(settings_path(), R"({"legacy_saved_owner": "bob", "saved": []})");
  // Sparse, so cheap: a read refuses it by its size.
  const auto too_large = static_cast<std::uintmax_t>(phone::store_file_read_limit) + 1;
  // Growing the file leaves a hole after the text. One byte over the limit is enough to be
  // refused.
  fs::resize_file(settings_path(), too_large);
  {
    std::lock_guard store(phone::store_mutex);
    // The save succeeds with a new file, and the unreadable one keeps its full size under the
    // other name.
    ASSERT_TRUE(phone::save_settings_file());
  }
  EXPECT_EQ(fs::file_size(settings_path() + ".bad"), too_large);
  EXPECT_TRUE(file_json(settings_path()).contains("theme"));
}

// ---- the lifecycle ----

TEST_F(StoreTest, SwitchingSavesTheOldHandleAndPostsOnlyOnAChange) {
  test_support::install_post_recorder();
  phone::switch_handle("alice");
  {
    std::lock_guard state(phone::state_mutex);
    phone::answer_phone_on = true;
    phone::append_call_item({"alice", "bob", 3, 0, 1, false, false, "", ""});
  }
  // The first sign-in posted messages and asked for the full history itself; both are cleared so
  // that only the next calls count.
  test_support::clear_recorded_posts();
  phone::full_history_pending = false;
  // Has the same file id as "alice", so it is no change: nothing is posted and no history is asked
  // for.
  phone::switch_handle("ALICE@veltrio.test");
  EXPECT_TRUE(test_support::recorded_posts().empty());
  EXPECT_FALSE(phone::full_history_pending.load());

  phone::switch_handle("bob");
  // alice's changes were made in memory only; it is the switch to bob that writes them, before her
  // lists go.
  EXPECT_EQ(file_json(handle_path("alice"))["answerphone"], true);
  EXPECT_EQ(file_json(handle_path("alice"))["calls"].size(), 1u);
  EXPECT_TRUE(phone::full_history_pending.load());
  EXPECT_EQ(test_support::count_posts(phone::msg_wallet_connection), 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_lists_changed), 1);

  phone::switch_handle("");
  std::lock_guard state(phone::state_mutex);
  EXPECT_TRUE(phone::store_id.empty());
  EXPECT_TRUE(phone::call_log.empty());
  EXPECT_EQ(phone::phone_fee, 1);
  // Signing out counts as a change as well. The posts were not cleared after the switch to bob, so
  // the total is 2.
  EXPECT_EQ(test_support::count_posts(phone::msg_wallet_connection), 2);
}

TEST_F(StoreTest, RenumberingPutsOwnMessagesLast) {
  std::lock_guard state(phone::state_mutex);
  phone::own_handle = "X@veltrio.test";
  phone::saved_list = {{5, "1", "y", "a", "gsm", ""}, {1, "2", "x", "a", "gsm", ""}, {2, "3", "Z", "a", "gsm", ""}};
  // Others are numbered first in list order, y 1 and Z 2, then the own one, x, gets 3. The old
  // numbers play no part. The result tells whether a number changed, so the repeat gives false.
  EXPECT_TRUE(phone::renumber_saved());
  EXPECT_EQ(phone::saved_list[0].n, 1);
  EXPECT_EQ(phone::saved_list[1].n, 3);
  EXPECT_EQ(phone::saved_list[2].n, 2);
  EXPECT_FALSE(phone::renumber_saved());
  phone::own_handle.clear();
  // Without an own handle plain list order counts, and x moves from 3 to 2.
  EXPECT_TRUE(phone::renumber_saved());
  EXPECT_EQ(phone::saved_list[1].n, 2);
}

TEST_F(StoreTest, BlockedTestAndListLimits) {
  std::lock_guard state(phone::state_mutex);
  phone::blocked_handles = {"eve"};
  // The handle is reduced to its bare lower-case name before the lookup. The whole name must
  // match, so "evelyn" is not caught by "eve".
  EXPECT_TRUE(phone::is_blocked("  EVE@veltrio.test"));
  EXPECT_FALSE(phone::is_blocked(""));
  EXPECT_FALSE(phone::is_blocked("evelyn"));
  // The 81st call pushes out the oldest, the one of 0 seconds, leaving 1 at the front.
  for (int i = 0; i < 81; ++i) phone::append_call_item({"a", "b", i, 0, 0, false, false, "", ""});
  ASSERT_EQ(phone::call_log.size(), 80u);
  EXPECT_EQ(phone::call_log.front().secs, 1);
  phone::inbox.resize(2003);
  phone::inbox[3].id = "fourth";
  // Called for its side effect: it trims the inbox itself to the newest 2000. Of 2003, the first
  // three go and index 3 becomes the front.
  phone::build_handle_data();
  EXPECT_EQ(phone::inbox.size(), 2000u);
  EXPECT_EQ(phone::inbox.front().id, "fourth");
}

TEST_F(StoreTest, AMarkedChangeIsWrittenWithoutStateMutexAndBeforeALaterClosingSave) {
  phone::switch_handle("alice");
  {
    std::lock_guard state(phone::state_mutex);
    phone::phone_fee = 7;
  }
  // Only marks the change; save_pending_now in the thread below does the writing.
  phone::save_all_soon();
  // Another program holds the handle's file: the write waits for it, and meanwhile the store is free to others.
  phone::locked_file held;
  ASSERT_TRUE(phone::open_locked_file(handle_path("alice"), held));
  std::thread writer([] { EXPECT_TRUE(phone::save_pending_now()); });
  // A failed try_lock shows that the writer has taken store_mutex and is on its way to the held
  // file. A successful one is released at once, on return.
  auto store_busy = [] {
    std::unique_lock store(phone::store_mutex, std::try_to_lock);
    return !store.owns_lock();
  };
  // Bounds both waits, so a fault ends in a failed check instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!store_busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Can be taken during the wait only if the writer has already copied what it needs and let
  // state_mutex go.
  std::unique_lock state(phone::state_mutex, std::defer_lock);
  while (!state.try_lock() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool state_free = state.owns_lock();
  // A closing save of a later value, begun while the first write waits, must land after it.
  std::thread closing;
  if (state_free) {
    phone::phone_fee = 9;
    // Let go before the thread starts, because the closing save takes state_mutex itself.
    state.unlock();
    closing = std::thread([] { EXPECT_TRUE(phone::save_all_taking_state()); });
  }
  // Now the writes can run: 7 first, then 9. In the other order the file would end at the older
  // value.
  phone::close_locked_file(held);
  writer.join();
  if (closing.joinable()) closing.join();
  // Checked only after the joins: leaving the test while a std::thread is still joinable would end
  // the whole process.
  ASSERT_TRUE(state_free) << "state_mutex was held across the write";
  EXPECT_EQ(file_json(handle_path("alice"))["phone_fee"], 9);
  phone::switch_handle("");
}

// ---- crash safety ----

TEST_F(StoreTest, AKillDuringSavesLeavesTheOldOrTheNewFile) {
  phone::switch_handle("alice");
  ASSERT_TRUE(phone::save_all_taking_state());
  // The fixed seed gives the same delays in each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      // The fee runs from 2 to 100, then 100 % 100 + 1 gives 1, so it stays within 1 to 100. The
      // loop has no end: the child leaves it only when killed and so never returns into the test
      // runner.
      for (int fee = 2;; fee = fee % 100 + 1) {
        std::lock_guard state(phone::state_mutex);
        phone::phone_fee = fee;
        // 50 messages of 3000 bytes make each write long enough for a kill to land in the middle.
        phone::inbox.assign(50, phone::inbox_item{"m", "x", std::string(3000, 'a'), "gsm", "", 0, 0, {}});
        phone::save_all();
      }
    }
    // Between 2000 and 31999 microseconds, so the kill meets the child at different points of its
    // saves.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    // The child is gone before the file is read, so nothing can be writing to it.
    waitpid(child, &status, 0);
    const json doc = file_json(handle_path("alice"));  // throws when torn
    ASSERT_TRUE(doc.contains("phone_fee"));
    // The value may be from before or after the interrupted save; it only has to be one that was
    // written whole.
    const int fee = doc["phone_fee"];
    EXPECT_TRUE(fee >= 1 && fee <= 100);
    EXPECT_TRUE(file_json(settings_path()).is_object());
  }
  // The next start finds no temporary file of a killed writer.
  phone::switch_handle("");
  // A fresh sign-in, after the sign-out, so that the load and its clearing of leftovers really
  // run.
  phone::switch_handle("alice");
  for (const auto& name : store_folder_names()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

}  // namespace

namespace {

TEST(StoreJson, WritesWhatTheLibraryWritesAndSurvivesBadUtf8) {
  const std::vector<nlohmann::json> documents = {
      json::object(),
      json::array(),
      json::parse(R"({"b": [], "a": {}, "c": [1, -2, 3.5, 1e300, 18446744073709551615, true, false, null]})"),
      json::parse(R"({"nested": {"list": [{"k": 1, "x": -4}, [[]], "text"]}, "z": ""})"),
      json{{"escapes", std::string("q\"b\\s\b\f\n\r\t\x01\x1f\x7f end")}, {"unicode", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x9e"}},
      json{{"audio", std::string(100000, 'Q')}},
  };
  // Must match the library's two-space dump byte for byte, including the largest unsigned 64-bit
  // number, empty containers and control characters.
  for (const auto& doc : documents) EXPECT_EQ(phone::store_dump(doc), doc.dump(2)) << doc.dump();
  // Here the library's own dump would throw by default. Each bad byte becomes one replacement
  // character, so the three bytes of the encoded surrogate give three. The literal is split after
  // \xff because the following e would be read as another hex digit.
  const json bad = {{"from", std::string("ev\xff" "e\xc3")}, {"id", std::string("\xed\xa0\x80")}};
  EXPECT_EQ(phone::store_dump(bad),
            "{\n  \"from\": \"ev\xef\xbf\xbd" "e\xef\xbf\xbd\",\n  \"id\": \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"\n}");
}

}  // namespace
