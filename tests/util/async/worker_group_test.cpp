// The worker group: each worker's context runs on one thread of its own, and a task finds
// the other workers from its own executor (a strand on a worker included).
#include "util/async/worker_group.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;

std::thread::id thread_of(const asio::any_io_executor& executor) {
  std::promise<std::thread::id> ran;
  asio::post(executor, [&] { ran.set_value(std::this_thread::get_id()); });
  return ran.get_future().get();
}

TEST(WorkerGroup, RunsEachWorkerOnAThreadOfItsOwn) {
  WorkerGroup workers(3);
  workers.start_threads(0);
  std::set<std::thread::id> threads;
  for (unsigned i = 0; i < workers.size(); ++i) {
    const auto first = thread_of(workers.executor(i));
    EXPECT_EQ(thread_of(workers.executor(i)), first) << "worker " << i;
    threads.insert(first);
  }
  EXPECT_EQ(threads.size(), 3u);
}

TEST(WorkerGroup, TellsATaskWhichWorkersItsExecutorBelongsTo) {
  WorkerGroup workers(2);
  const auto from_worker = workers_of(workers.executor(1));
  ASSERT_TRUE(from_worker.has_value());
  ASSERT_EQ(from_worker->size(), 2u);
  EXPECT_TRUE((*from_worker)[0] == workers.executor(0));
  EXPECT_TRUE((*from_worker)[1] == workers.executor(1));
  const auto from_strand = workers_of(asio::make_strand(workers.executor(0)));
  ASSERT_TRUE(from_strand.has_value());
  EXPECT_EQ(from_strand->size(), 2u);

  asio::io_context plain;
  EXPECT_FALSE(workers_of(plain.get_executor()).has_value());
}

}  // namespace
}  // namespace tesmari::util::async
