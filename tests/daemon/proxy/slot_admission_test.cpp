#include "daemon/proxy/slot_admission.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/model_record_fixtures.hpp"

namespace tesmari::daemon::proxy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRecipeKey = "/recipes/fake.toml";

class SlotAdmissionTest : public test_support::ChildReapingTest {
 protected:
  void TearDown() override {
    shared.write()->loaded.clear();
    ChildReapingTest::TearDown();
  }

  // Enters a loaded model under kRecipeKey with `slots` parallel slots, last used long ago.
  void load(std::int64_t slots) {
    auto model = test_support::loaded_model(context.get_executor(), "fake", 4321, 0s, std::nullopt);
    model.process.recipe.args.insert_or_assign("parallel", slots);
    model.last_used = long_ago;
    shared.write()->loaded.emplace(kRecipeKey, std::move(model));
  }

  Clock::time_point last_used() const {
    return shared.read()->loaded.at(std::string(kRecipeKey)).last_used;
  }
  occupancy::QueueSummary queue() const { return shared.read()->occupancy->queue_snapshot(); }

  const Clock::time_point long_ago = Clock::now() - 1h;
  server::SharedState shared = server::new_shared_state(
      config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
};

TEST_F(SlotAdmissionTest, FreeSlotsAdmitWithTheTargetAndAFullModelGivesItsSlots) {
  load(2);
  std::optional<std::string> first_prompt = "one";
  AdmissionAtOnce first = admit_at_once(shared, kRecipeKey, first_prompt);
  ASSERT_TRUE(first.guard);
  ASSERT_TRUE(first.target);
  EXPECT_EQ(first.target->port, 4321);
  EXPECT_GT(last_used(), long_ago);

  std::optional<std::string> second_prompt = "two";
  AdmissionAtOnce second = admit_at_once(shared, kRecipeKey, second_prompt);
  ASSERT_TRUE(second.guard);

  shared.write()->loaded.at(std::string(kRecipeKey)).last_used = long_ago;
  std::optional<std::string> third_prompt = "three";
  AdmissionAtOnce third = admit_at_once(shared, kRecipeKey, third_prompt);
  EXPECT_FALSE(third.guard);
  EXPECT_FALSE(third.target);
  EXPECT_EQ(third.slots.occupancy, shared.read()->occupancy);
  EXPECT_EQ(third.slots.permits, 2u);
  EXPECT_EQ(third_prompt, "three");  // left for the wait
  EXPECT_EQ(last_used(), long_ago);  // renewed only for an admitted request
  const occupancy::QueueSummary full = queue();
  ASSERT_EQ(full.queue_running.size(), 2u);
  EXPECT_EQ(full.queue_running[0].prompt, "one");
  EXPECT_EQ(full.pending, 0u);

  first.guard.reset();
  AdmissionAtOnce again = admit_at_once(shared, kRecipeKey, third_prompt);
  EXPECT_TRUE(again.guard);
  EXPECT_EQ(queue().running, 2u);
}

TEST_F(SlotAdmissionTest, AModelThatIsNotLoadedHasOneSlotAndNoTarget) {
  std::optional<std::string> prompt;
  AdmissionAtOnce first = admit_at_once(shared, kRecipeKey, prompt);
  EXPECT_TRUE(first.guard);
  EXPECT_FALSE(first.target);
  AdmissionAtOnce second = admit_at_once(shared, kRecipeKey, prompt);
  EXPECT_FALSE(second.guard);
  EXPECT_EQ(second.slots.permits, 1u);
}

// Admissions on several threads against writers of the state and readers of the registry:
// no deadlock between the state lock and the registry's mutex, never more requests
// running than the model has slots, and nothing left over.
TEST_F(SlotAdmissionTest, ConcurrentAdmissionsNeverExceedTheSlots) {
  constexpr std::int64_t kSlots = 3;
  constexpr int kThreads = 4;
  constexpr int kAttempts = 2000;
  load(kSlots);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> admitted{0};
  std::atomic<bool> done{false};

  std::thread writer([&] {
    while (!done.load()) {
      auto state = shared.write();
      state->loaded.at(std::string(kRecipeKey)).last_used = long_ago;
      EXPECT_LE(state->occupancy->in_flight_snapshot().total, static_cast<std::uint64_t>(kSlots));
    }
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kAttempts; ++i) {
        std::optional<std::string> prompt;
        AdmissionAtOnce admission = admit_at_once(shared, kRecipeKey, prompt);
        if (!admission.guard) continue;
        EXPECT_TRUE(admission.target);
        const int now = running.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        admitted.fetch_add(1);
        running.fetch_sub(1);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  writer.join();

  EXPECT_LE(most.load(), kSlots);
  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(queue().total, 0u);
  EXPECT_EQ(shared.read()->occupancy->in_flight_snapshot().total, 0u);
}

}  // namespace
}  // namespace tesmari::daemon::proxy
