#include "daemon/a2a/task_json.hpp"

#include <cstdint>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "daemon/a2a/task.hpp"
#include "daemon/a2a/task_id.hpp"

namespace tesmari::daemon::a2a {
namespace {

TEST(TaskJsonTest, TimestampsSplitByFloorDivision) {
  struct Case {
    std::int64_t unix_ms;
    const char* text;
  };
  for (const Case& c : {Case{0, "1970-01-01T00:00:00.000Z"}, Case{-1, "1969-12-31T23:59:59.999Z"},
                        Case{1765561984007, "2025-12-12T17:53:04.007Z"},
                        Case{951782400000, "2000-02-29T00:00:00.000Z"},
                        Case{-62167219200000, "0000-01-01T00:00:00.000Z"}}) {
    EXPECT_EQ(timestamp_text(c.unix_ms), c.text) << c.unix_ms;
  }
}

TEST(TaskJsonTest, TimesBeyondTheFourDigitYearsGiveTheCurrentTime) {
  const std::regex form(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const std::int64_t unix_ms :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
        std::int64_t{-62167219200001}, std::int64_t{253402300800000}}) {
    EXPECT_TRUE(std::regex_match(timestamp_text(unix_ms), form)) << unix_ms;
  }
}

TEST(TaskJsonTest, TaskObjectsHaveEveryMemberInKeyOrder) {
  A2aTask task{"task-5-0000", std::nullopt, "Hi", A2aTaskState::Completed, 1765561984007};
  EXPECT_EQ(task_to_json(task).dump(),
            R"({"artifacts":[{"artifactId":"art-task-5-0000","parts":[{"mediaType":"text/plain",)"
            R"("text":"Hi"}]}],"contextId":null,"id":"task-5-0000","status":{"state":)"
            R"("TASK_STATE_COMPLETED","timestamp":"2025-12-12T17:53:04.007Z"}})");

  task.output = "";
  task.context_id = "c1";
  EXPECT_EQ(task_to_json(task)["artifacts"][0]["parts"][0]["text"], "");
  EXPECT_EQ(task_to_json(task)["contextId"], "c1");

  task.output.reset();
  task.state = A2aTaskState::Failed;
  EXPECT_EQ(task_to_json(task).dump(),
            R"({"artifacts":[],"contextId":"c1","id":"task-5-0000","status":{"message":)"
            R"({"messageId":"msg-task-5-0000","parts":[{"mediaType":"text/plain","text":)"
            R"("execution failed"}],"role":"ROLE_AGENT"},"state":"TASK_STATE_FAILED",)"
            R"("timestamp":"2025-12-12T17:53:04.007Z"}})");
  EXPECT_EQ(sent_task_json(task, "upstream error 500: x")["status"]["message"]["parts"][0]["text"],
            "upstream error 500: x");
}

TEST(TaskJsonTest, TaskIdsPadTheCounterToFourHexDigits) {
  EXPECT_EQ(make_task_id(1765561984007, 0), "task-1765561984007-0000");
  EXPECT_EQ(make_task_id(7, 15), "task-7-000f");
  EXPECT_EQ(make_task_id(7, 16), "task-7-0010");
  EXPECT_EQ(make_task_id(7, 65536), "task-7-10000");
  EXPECT_NE(next_task_id(), next_task_id());
}

TEST(TaskJsonTest, TheListKeepsTheNewestHundred) {
  TaskList tasks;
  for (int i = 0; i < 101; ++i) {
    A2aTask task;
    task.id = "t" + std::to_string(i);
    insert_task(tasks, std::move(task));
  }
  ASSERT_EQ(tasks.size(), kMaxTasks);
  EXPECT_EQ(tasks.front().id, "t100");
  EXPECT_EQ(tasks.back().id, "t1");
}

}  // namespace
}  // namespace tesmari::daemon::a2a
