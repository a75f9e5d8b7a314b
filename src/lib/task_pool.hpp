#pragma once
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace corvel {

/// The core's asynchronous task pool: one io_context run by a few worker threads.
class TaskPool {
 public:
  /// `niceness` above the program's own, for work that must give way to the rest of it.
  explicit TaskPool(unsigned threads = default_threads(), int niceness = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }
  /// Stops accepting work and joins the workers; pending tasks are abandoned.
  void stop();

  static unsigned default_threads();

  /// Reading services' output: one thread, below the rest of the program. A flood of output
  /// then takes the cores the window's threads leave idle instead of keeping them waiting; a
  /// reader held back fills the pipe, which slows the flood's writer, and loses nothing.
  static constexpr unsigned kOutputReaderThreads = 1;
  static constexpr int kOutputReaderNiceness = 10;

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace corvel
