#include "util/async/worker_group.hpp"

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tesmari::util::async {

namespace asio = boost::asio;

namespace {

// Registered in each worker's context: how a task finds the other workers from its own
// executor.
class Siblings final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;  // NOLINT: Asio looks the service up by it
  explicit Siblings(asio::execution_context& context) : service(context) {}
  std::vector<asio::any_io_executor> executors;  // constant once the group is built

 private:
  void shutdown() override {}
};

}  // namespace

struct WorkerGroup::Worker {
  // One thread runs each context: the hint lets Asio skip locking it does for several.
  Worker() : context(1), work(context.get_executor()) {}
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work;
};

WorkerGroup::WorkerGroup(unsigned count) {
  count = std::max(count, 1u);
  std::vector<asio::any_io_executor> executors;
  for (unsigned i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    executors.emplace_back(workers_.back()->context.get_executor());
  }
  for (const auto& worker : workers_) {
    asio::make_service<Siblings>(worker->context).executors = executors;
  }
}

WorkerGroup::~WorkerGroup() {
  stop();
  join();
}

unsigned WorkerGroup::size() const {
  return static_cast<unsigned>(workers_.size());
}

asio::any_io_executor WorkerGroup::executor(unsigned index) const {
  return workers_.at(index)->context.get_executor();
}

void WorkerGroup::start_threads(unsigned first) {
  for (unsigned i = first; i < workers_.size(); ++i) {
    threads_.emplace_back([this, i] { run(i); });
  }
}

void WorkerGroup::run(unsigned index) {
  workers_.at(index)->context.run();
}

void WorkerGroup::stop() {
  for (const auto& worker : workers_) worker->context.stop();
}

void WorkerGroup::join() {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::optional<std::vector<asio::any_io_executor>> workers_of(
    const asio::any_io_executor& executor) {
  asio::execution_context& context =
      asio::query(executor, asio::execution::context_as<asio::execution_context&>);
  if (!asio::has_service<Siblings>(context)) return std::nullopt;
  return asio::use_service<Siblings>(context).executors;
}

}  // namespace tesmari::util::async
