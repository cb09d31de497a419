#pragma once
// Handing a coroutine back to its own execution context once its job has run on a thread
// outside that context (the start thread, a blocking pool). Posting the completion is not
// the end of the outside thread's part: Asio queues it, unlocks, and only then wakes the
// context's thread, so the caller may already have resumed, finished and let its context
// end while the outside thread is still inside the context. So a context counts its
// callers from the moment their job is queued until the post that hands them back has
// returned, and its shutdown waits for that count to reach zero. The callers whose job
// has not run when the shutdown begins (a context that ends while a task waits) are never
// handed back: their handlers are destroyed by the shutdown, as the context destroys every
// other handler it will never run. The end of a context waits for the jobs of its own
// callers only; so it must not come on a thread that one of those jobs waits for (the
// start thread, the only thread of a pool).
//
// Here rather than beside the blocking pool (util/async) because the start thread, in
// this layer, hands its callers back the same way.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

namespace tesmari::platform {

// One caller of an execution context whose job is queued or running outside it, counted
// by the context from construction until it is handed back or destroyed. Move-only.
class CountedCaller {
 public:
  explicit CountedCaller(boost::asio::execution_context& context);
  CountedCaller(CountedCaller&&) noexcept = default;
  CountedCaller& operator=(CountedCaller&&) = delete;
  ~CountedCaller();

  // Runs `post_back` (which posts the caller's completion to its context) at once, unless
  // the context is shutting down: it is then kept and destroyed by the shutdown, on the
  // thread that ends the context. The count then drops the caller. Once only, on the
  // outside thread.
  void hand_back(std::move_only_function<void()> post_back) &&;

  // The count of one context's callers (defined where it is kept).
  struct Count;

 private:
  // Shared with the context: the caller's last touch, as it leaves the count, is of this.
  std::shared_ptr<Count> count_;
};

// The completion handler of an asynchronous operation whose job runs outside the
// handler's execution context: made where the job is queued, and called, once, on the
// outside thread after the job has run and whatever the job held of the caller's is gone.
// The caller's context counts the job as work, and the caller as a CountedCaller, until
// the handler is called on the context with the arguments given here. Move-only.
template <typename Handler>
class HandBack {
 public:
  explicit HandBack(Handler handler)
      : caller_(boost::asio::query(boost::asio::get_associated_executor(handler),
                                   boost::asio::execution::context)),
        work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
        handler_(std::move(handler)) {}

  template <typename... Args>
  void operator()(Args... args) && {
    std::move(caller_).hand_back([handler = std::move(handler_), work = std::move(work_),
                                  ... args = std::move(args)]() mutable {
      const auto executor = work.get_executor();
      boost::asio::post(executor, [handler = std::move(handler), work = std::move(work),
                                   ... args = std::move(args)]() mutable {
        work.reset();
        std::move(handler)(std::move(args)...);
      });
    });
  }

 private:
  // Declared first so that it goes last: a HandBack dropped uncalled (its job never ran)
  // leaves the count only once it no longer touches the context.
  CountedCaller caller_;
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
  Handler handler_;
};

}  // namespace tesmari::platform
