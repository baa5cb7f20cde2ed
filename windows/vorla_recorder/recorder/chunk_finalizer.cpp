/*
 * Passes cut chunks through a queue to one thread that finishes them. loop() takes the front
 * chunk, notes its encoder in finalizing_, runs the finish function without the lock and then
 * clears the note. Queue, stop flag and finalizing_ share one mutex, so abortAll() finds an
 * unfinished chunk's encoder in one place or the other.
 */
#include "windows/vorla_recorder/recorder/chunk_finalizer.h"

ChunkFinalizer::ChunkFinalizer(Finish finish) : finish_(std::move(finish)) {}

ChunkFinalizer::~ChunkFinalizer() { stop(); }

void ChunkFinalizer::start() {
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread(&ChunkFinalizer::loop, this);
}

void ChunkFinalizer::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChunkFinalizer::push(PendingChunk chunk) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(chunk));
  }
  cond_.notify_all();
}

void ChunkFinalizer::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, as the last chunk may still be in finish_.
  cond_.wait(lock, [this] { return queue_.empty() && finalizing_ == nullptr; });
}

void ChunkFinalizer::abortAll(WorkerEncoder& current) {
  std::lock_guard lock(mutex_);
  current.abort();
  for (PendingChunk& chunk : queue_) chunk.encoder->abort();
  if (finalizing_) finalizing_->abort();
}

void ChunkFinalizer::loop() {
  for (;;) {
    PendingChunk chunk;
    {
      std::unique_lock lock(mutex_);
      cond_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
      // Set under the lock that took the chunk off the queue, so no abort falls between the two.
      finalizing_ = chunk.encoder.get();
    }
    finish_(chunk);
    chunk.encoder->reset();
    {
      std::lock_guard lock(mutex_);
      finalizing_ = nullptr;
    }
    cond_.notify_all();
    // Out of an abort's reach now, so it can go without the lock.
    chunk.encoder.reset();
  }
}
