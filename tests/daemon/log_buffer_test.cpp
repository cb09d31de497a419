#include "daemon/log_buffer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::log_buffer {
namespace {

std::vector<std::uint64_t> ids(const std::vector<LogEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

std::shared_ptr<LogBuffer> filled(std::size_t count) {
  auto buffer = LogBuffer::create();
  for (std::size_t i = 1; i <= count; ++i) {
    buffer->push(LogSource::Daemon, LogLevel::Info, "line " + std::to_string(i));
  }
  return buffer;
}

TEST(LogBuffer, WrapsAtCapacityKeepingIds) {
  auto buffer = filled(2001);
  auto all = buffer->entries(0, 5000);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().id, 2u);
  EXPECT_EQ(all.back().id, 2001u);
  EXPECT_EQ(all.back().message, "line 2001");
}

TEST(LogBuffer, ReadsBySinceAndLimit) {
  auto buffer = filled(2000);
  EXPECT_EQ(ids(buffer->entries(0, 3)), (std::vector<std::uint64_t>{1998, 1999, 2000}));
  EXPECT_EQ(buffer->entries(0, 200).front().id, 1801u);
  EXPECT_EQ(ids(buffer->entries(1990, 5)), (std::vector<std::uint64_t>{1991, 1992, 1993, 1994, 1995}));
  EXPECT_TRUE(buffer->entries(2000, 10).empty());
  EXPECT_TRUE(buffer->entries(0, 0).empty());
  EXPECT_TRUE(buffer->entries(5, 0).empty());

  // After wrapping, a `since` older than the ring starts at the oldest entry.
  auto wrapped = filled(2500);
  EXPECT_EQ(ids(wrapped->entries(10, 2)), (std::vector<std::uint64_t>{501, 502}));
  EXPECT_EQ(ids(wrapped->entries(2400, 3)), (std::vector<std::uint64_t>{2401, 2402, 2403}));
}

TEST(LogBuffer, RecentStderrSkipsOtherEntries) {
  auto buffer = LogBuffer::create();
  for (int i = 0; i < 20; ++i) buffer->push(LogSource::Backend, LogLevel::Stdout, "out");
  buffer->push(LogSource::Backend, LogLevel::Stderr, "e1");
  buffer->push(LogSource::Daemon, LogLevel::Error, "daemon error");
  buffer->push(LogSource::Backend, LogLevel::Stderr, "e2");
  for (int i = 0; i < 20; ++i) buffer->push(LogSource::Daemon, LogLevel::Info, "info");
  buffer->push(LogSource::Backend, LogLevel::Stderr, "e3");
  EXPECT_EQ(buffer->recent_stderr(10), (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(buffer->recent_stderr(2), (std::vector<std::string>{"e2", "e3"}));
}

TEST(LogBuffer, EntryJsonHasFixedMemberOrder) {
  auto buffer = LogBuffer::create();
  buffer->push(LogSource::Backend, LogLevel::Stderr, "a \"quoted\"\nline");
  auto entries = buffer->entries(0, 10);
  const std::string json = write_entry_json(entries);
  EXPECT_EQ(json, "[{\"id\":1,\"ts\":" + std::to_string(entries[0].ts) +
                      ",\"source\":\"backend\",\"level\":\"stderr\",\"message\":\"a \\\"quoted\\\"\\nline\"}]");
  EXPECT_EQ(write_entry_json({}), "[]");
}

TEST(LogBuffer, BoundsEveryMessageItHolds) {
  // The command runner hands over a tool's output lines without cutting them.
  auto buffer = LogBuffer::create();
  buffer->push(LogSource::Backend, LogLevel::Stdout, std::string(1 << 20, 'x'));
  buffer->push(LogSource::Backend, LogLevel::Stdout, std::string(log::kMaxMessageBytes, 'y'));
  const auto entries = buffer->entries(0, 10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message,
            log::bounded_message(std::string(1 << 20, 'x'), std::size_t{1} << 20));
  EXPECT_LE(entries[0].message.size(), log::kMaxMessageBytes);
  EXPECT_EQ(entries[1].message, std::string(log::kMaxMessageBytes, 'y'));
}

TEST(DaemonLogLayer, CopiesNonEmptyMessagesWithMappedLevels) {
  auto buffer = LogBuffer::create();
  DaemonLogLayer layer(buffer);
  layer.on_event(log::Level::Warn, "careful");
  layer.on_event(log::Level::Trace, "fine detail");
  layer.on_event(log::Level::Error, "");  // no entry, no id consumed
  layer.on_event(log::Level::Info, "after");
  auto entries = buffer->entries(0, 10);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, LogLevel::Warn);
  EXPECT_EQ(entries[0].source, LogSource::Daemon);
  EXPECT_EQ(entries[1].level, LogLevel::Debug);
  EXPECT_EQ(entries[2].id, 3u);
}

}  // namespace
}  // namespace tesmari::daemon::log_buffer
