/*
 * Checks the wallet state that the whole process shares: when it counts as loaded, what a reset or
 * a cache wipe clears, and how the mutex guarding it is counted, released and taken back. The
 * fields are globals, so the state tests hold the mutex while they touch them and empty them again
 * before they end. A reset keeps the wallet binding, which is why tests that fill the state also
 * clear the bound id by hand. A reset also raises a generation number, so a wallet that was
 * replaced can be told from one left alone even when both hold equal values.
 */
#include "wallet/wallet_state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace wallet;

// Puts something in every field, as a load would.
void fill_every_field() {
  // The values need not belong together as real keys would; they only have to differ from the
  // empty state so that a field the reset misses shows up. The two lists are appended to, so
  // calling this twice without a reset leaves two entries in each.
  bound_wallet_id = "w1";
  mnemonic = platform::secret_string(std::string_view("abandon abandon abandon"));
  wallet_is_hd = true;
  backup_done = true;
  recv_counts = {1, 2, 3, 4, 5, 6};
  show_index = 2;
  main_priv = platform::secret_string(std::string_view(std::string(64, '1')));
  main_pub = "02" + std::string(64, '2');
  main_address = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
  identity_pub = "03" + std::string(64, '3');
  identity_address = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
  paymail_alias = "alice";
  ord_avatar = "origin_0";
  ord_items.push_back(ord_item{});
  contacts.push_back(contact{"bob", "friend"});
  shown_balance = 1234;
  hd_cache.seed.fill(0x5a);
  hd_cache.seed_valid = true;
  hd_cache.master_key.fill(0x6b);
  hd_cache.master_chain.fill(0x7c);
  hd_cache.master_valid = true;
  hd_cache.address_index.emplace(std::string(20, '\x11'), key_location{1, 7});
  hd_cache.indexed_counts.fill(8);
  hd_cache.identity_indexed = true;
}

// The bound id is not checked here, because a reset keeps it while a fresh start has none. The
// callers check it themselves.
void expect_empty_state() {
  EXPECT_TRUE(mnemonic.empty());
  EXPECT_FALSE(wallet_is_hd);
  EXPECT_FALSE(backup_done);
  for (auto count : recv_counts) EXPECT_EQ(count, 0u);
  EXPECT_EQ(show_index, 0u);
  EXPECT_TRUE(main_priv.empty());
  EXPECT_TRUE(main_pub.empty());
  EXPECT_TRUE(main_address.empty());
  EXPECT_TRUE(identity_pub.empty());
  EXPECT_TRUE(identity_address.empty());
  EXPECT_TRUE(paymail_alias.empty());
  EXPECT_TRUE(ord_avatar.empty());
  EXPECT_TRUE(ord_items.empty());
  EXPECT_TRUE(contacts.empty());
  // The empty value is -1, so a balance that is not known differs from a real balance of zero.
  EXPECT_EQ(shown_balance, -1);
  EXPECT_FALSE(hd_cache.seed_valid);
  EXPECT_FALSE(hd_cache.master_valid);
  const std::array<std::uint8_t, 64> zero64{};
  const std::array<std::uint8_t, 32> zero32{};
  // The valid flags alone would not show that the seed and master key bytes are gone from memory,
  // so the arrays are compared with zeros as well.
  EXPECT_EQ(hd_cache.seed, zero64);
  EXPECT_EQ(hd_cache.master_key, zero32);
  EXPECT_EQ(hd_cache.master_chain, zero32);
  EXPECT_TRUE(hd_cache.address_index.empty());
  for (auto count : hd_cache.indexed_counts) EXPECT_EQ(count, 0u);
  EXPECT_FALSE(hd_cache.identity_indexed);
  EXPECT_FALSE(wallet_loaded());
}

// ctest runs every test in a fresh process, so this sees the state as the program starts with it.
TEST(WalletState, StartsEmptyAndUnbound) {
  auto lock = lock_wallet();
  expect_empty_state();
  EXPECT_TRUE(bound_wallet_id.empty());
}

TEST(WalletState, LoadedNeedsBothTheMainKeyAndAddress) {
  auto lock = lock_wallet();
  reset_wallet_fields();
  struct loaded_case {
    bool priv;
    bool address;
    bool loaded;
  };
  const loaded_case cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& c : cases) {
    // The temporary string behind the view lives until the end of this full statement, so the view
    // is still good while the secret is being built.
    main_priv = platform::secret_string(std::string_view(c.priv ? std::string(64, 'a') : std::string()));
    main_address = c.address ? "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH" : "";
    EXPECT_EQ(wallet_loaded(), c.loaded) << c.priv << c.address;
  }
  // The other fields do not count.
  main_priv.wipe_now();
  main_address.clear();
  main_pub = "02" + std::string(64, '2');
  mnemonic = platform::secret_string(std::string_view("words"));
  identity_pub = "03" + std::string(64, '3');
  // Public key, mnemonic and identity key are set at this point, but the main key and address are
  // empty, so the wallet does not count as loaded.
  EXPECT_FALSE(wallet_loaded());
  reset_wallet_fields();
}

TEST(WalletState, ResetEmptiesEverythingButTheBindingAndRaisesTheGeneration) {
  auto lock = lock_wallet();
  fill_every_field();
  ASSERT_TRUE(wallet_loaded());
  const auto before = wallet_generation.load();
  reset_wallet_fields();
  EXPECT_EQ(wallet_generation.load(), before + 1);
  expect_empty_state();
  EXPECT_EQ(bound_wallet_id, "w1");
  reset_wallet_fields();
  EXPECT_EQ(wallet_generation.load(), before + 2);  // every reset counts, even of an empty state
  // The reset leaves the binding in place, so it is cleared by hand to keep "w1" out of later
  // tests in the same process.
  bound_wallet_id.clear();
}

TEST(WalletState, WipeHdCacheClearsOnlyTheCache) {
  auto lock = lock_wallet();
  fill_every_field();
  const auto before = wallet_generation.load();
  wipe_hd_cache();
  EXPECT_FALSE(hd_cache.seed_valid);
  EXPECT_FALSE(hd_cache.master_valid);
  EXPECT_EQ(hd_cache.seed, (std::array<std::uint8_t, 64>{}));
  EXPECT_EQ(hd_cache.master_key, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(hd_cache.master_chain, (std::array<std::uint8_t, 32>{}));
  // The main key and address survive the wipe and the generation stays the same, so code that
  // watches for a change of wallet does not take a wiped cache for one.
  EXPECT_TRUE(wallet_loaded());
  EXPECT_EQ(wallet_generation.load(), before);
  reset_wallet_fields();
  bound_wallet_id.clear();
}

TEST(WalletMutex, CountsEveryWayOfTakingItPerThread) {
  EXPECT_EQ(wallet_mutex.held_by_this_thread(), 0u);
  {
    // The mutex can be taken again by the thread that holds it. The count rises by one for a
    // standard guard, for lock_wallet and for try_lock alike, and falls by one with each release.
    std::lock_guard outer(wallet_mutex);
    EXPECT_EQ(wallet_mutex.held_by_this_thread(), 1u);
    {
      auto inner = lock_wallet();
      EXPECT_EQ(wallet_mutex.held_by_this_thread(), 2u);
      ASSERT_TRUE(wallet_mutex.try_lock());
      EXPECT_EQ(wallet_mutex.held_by_this_thread(), 3u);
      wallet_mutex.unlock();
      // Another thread neither holds it nor can take it.
      auto other = std::async(std::launch::async, [] {
        const bool took = wallet_mutex.try_lock();
        if (took) wallet_mutex.unlock();
        return std::make_pair(wallet_mutex.held_by_this_thread(), took);
      });
      const auto [held, took] = other.get();
      EXPECT_EQ(held, 0u);
      EXPECT_FALSE(took);
    }
    EXPECT_EQ(wallet_mutex.held_by_this_thread(), 1u);
  }
  EXPECT_EQ(wallet_mutex.held_by_this_thread(), 0u);
}

TEST(WalletUnlockScope, ReleasesForOtherThreadsAndTakesItBack) {
  auto lock = lock_wallet();
  {
    wallet_unlock_scope unlocked;
    EXPECT_EQ(wallet_mutex.held_by_this_thread(), 0u);
    // A worker that needs the mutex gets it while the scope lasts (a deadlock here would hang the test).
    auto worker = std::async(std::launch::async, [] {
      auto l = lock_wallet();
      return wallet_mutex.held_by_this_thread();
    });
    // The count is kept for each thread, so the worker sees its own single hold.
    EXPECT_EQ(worker.get(), 1u);
  }
  EXPECT_EQ(wallet_mutex.held_by_this_thread(), 1u);
  // The scope works on the mutex itself and the lock object is not told. The mutex must be held
  // again when the scope ends, because the lock object will still release it once.
  EXPECT_TRUE(lock.owns_lock());
}

TEST(WalletUnlockScope, RelockEarlyThenDestroyTakesNothingTwice) {
  auto lock = lock_wallet();
  {
    wallet_unlock_scope unlocked;
    unlocked.relock();
    EXPECT_EQ(wallet_mutex.held_by_this_thread(), 1u);
    // A second relock must do nothing, and so must the destructor after it. Otherwise the count
    // would climb to 2 and the mutex would stay held after the outer lock is gone.
    unlocked.relock();
    EXPECT_EQ(wallet_mutex.held_by_this_thread(), 1u);
  }
  EXPECT_EQ(wallet_mutex.held_by_this_thread(), 1u);
}

TEST(WalletUnlockScope, TellsWhetherTheSameWalletIsStillLoaded) {
  struct change_case {
    const char* name;
    bool start_loaded;
    void (*meanwhile)();
    // Expected answer after the relock. It is false when no wallet was loaded at the start, even
    // if nothing happened, since there is no wallet to be the same.
    bool same;
  };
  const change_case cases[] = {
      {"nothing happened", true, [] {}, true},
      {"another wallet replaced it", true,
       [] {
         reset_wallet_fields();
         // This puts back exactly the same values and the same id, so comparing fields could not
         // tell the difference. Only the reset in between marks it as another wallet.
         fill_every_field();
       },
       false},
      {"it was wiped", true, [] { reset_wallet_fields(); }, false},
      {"none was loaded", false, [] {}, false},
  };
  for (const auto& c : cases) {
    auto lock = lock_wallet();
    reset_wallet_fields();
    if (c.start_loaded) fill_every_field();
    {
      wallet_unlock_scope unlocked;
      std::thread([&] {
        auto l = lock_wallet();
        c.meanwhile();
      }).join();
      // The mutex is taken back before the question is asked, so the answer cannot go out of date
      // while the caller acts on it.
      unlocked.relock();
      EXPECT_EQ(unlocked.still_same_wallet(), c.same) << c.name;
    }
    reset_wallet_fields();
    bound_wallet_id.clear();
  }
}

TEST(WalletUnlockScopeDeathTest, RefusesToReleaseAMutexHeldTwiceOrNotAtAll) {
  // This style starts the test program afresh for the death check instead of only forking, which
  // matters because other tests here start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Giving up one of two holds would leave the mutex locked, and a worker waiting for it inside
  // the scope would hang. The scope therefore ends the program and reports the count it found.
  EXPECT_DEATH(
      {
        auto outer = lock_wallet();
        auto inner = lock_wallet();
        wallet_unlock_scope unlocked;
      },
      "held exactly once.*held 2 times");
  EXPECT_DEATH({ wallet_unlock_scope unlocked; }, "held exactly once.*held 0 times");
}

}  // namespace
