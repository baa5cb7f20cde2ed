/*
 * Passes sound blocks from their producers to a write function on a separate thread, so a slow
 * encoder does not hold the producers up. Blocks enter a queue with a byte limit, and the loop
 * takes them in order, sending each to the write function or to its lead-out. drain waits for the
 * queue and the block in hand; stop ends the loop and joins the thread. The mutex guards the
 * queue, its byte count and the generation.
 */
#include "windows/vorla_recorder/recorder/audio_writer.h"

#include <algorithm>
#include <string>

#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "Worker";
constexpr std::chrono::milliseconds kDrainPoll{5};
constexpr std::chrono::milliseconds kRetryWait{5};
constexpr int kDropWarnEvery = 60;

}  // namespace

AudioWriter::AudioWriter(uint64_t maxQueuedBytes, Write write)
    : maxQueuedBytes_(maxQueuedBytes), write_(std::move(write)) {}

AudioWriter::~AudioWriter() { stop(); }

void AudioWriter::start() {
  stop_.store(false);
  thread_ = std::thread(&AudioWriter::loop, this);
}

void AudioWriter::stop() {
  {
    // Set under the mutex, or the store and the notification could fall between the loop's check
    // and its wait, and the join would hang.
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  cond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AudioWriter::wake() { cond_.notify_all(); }

void AudioWriter::hand(std::vector<uint8_t> samples, int64_t chunkPts) {
  queue(Block{std::move(samples), chunkPts, nullptr});
}

void AudioWriter::handLeadOut(std::shared_ptr<SoundLeadOut> leadOut, std::vector<uint8_t> samples, int64_t chunkPts) {
  queue(Block{std::move(samples), chunkPts, std::move(leadOut)});
}

void AudioWriter::queue(Block block) {
  int64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // With a limit of 1000 and 900 bytes queued, a block of 100 still fits and one of 101 is
    // dropped.
    if (queuedBytes_ + block.samples.size() <= maxQueuedBytes_) {
      queuedBytes_ += block.samples.size();
      queue_.push_back(std::move(block));
    } else {
      dropped = dropped_.fetch_add(1) + 1;
    }
  }
  if (dropped == 0) {
    cond_.notify_one();
  } else if (dropped == 1 || dropped % kDropWarnEvery == 0) {
    // Logged for drops 1, 60, 120 and so on, after the lock is released.
    RecorderLog(kTag, "WARNING: audio writer backlog full \u2014 dropped " + std::to_string(dropped) +
                          " audio blocks so far (replaced by silence once it catches up)");
  }
}

void AudioWriter::loop() {
  for (;;) {
    Block block;
    uint64_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      while (queue_.empty()) {
        // Looked at only when the queue is empty, so blocks queued before the stop still get their
        // turn.
        if (stop_.load()) return;
        cond_.wait(lock);
      }
      block = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= std::min<uint64_t>(queuedBytes_, block.samples.size());
      generation = generation_;
      // Set under the lock that removes the block; otherwise drain could see an empty queue and
      // return with this block unwritten.
      inProgress_.store(true);
    }
    if (block.leadOut) {
      block.leadOut->write(block.samples.data(), static_cast<uint32_t>(block.samples.size()), block.chunkPts);
      inProgress_.store(false);
      continue;
    }
    const HRESULT hr = write_(block.samples.data(), static_cast<uint32_t>(block.samples.size()), block.chunkPts);
    if (hr == S_FALSE) {
      // The encoder cannot take sound yet (it has not opened its sound input): the block stays
      // first in line, unless the queue was given up meanwhile.
      std::unique_lock lock(mutex_);
      // drain raises the generation when it gives the queue up, so a block taken before that is
      // not put back.
      if (generation == generation_ && !stop_.load()) {
        queuedBytes_ += block.samples.size();
        queue_.push_front(std::move(block));
      }
      inProgress_.store(false);
      // Only a stop ends this pause early; a newly queued block does not.
      cond_.wait_for(lock, kRetryWait, [this] { return stop_.load(); });
      continue;
    }
    inProgress_.store(false);
  }
}

void AudioWriter::drain(std::chrono::milliseconds timeout, const std::function<bool()>& keepWaiting) {
  auto start = std::chrono::steady_clock::now();
  bool abandoned = false;
  for (;;) {
    bool empty = false;
    {
      std::lock_guard lock(mutex_);
      empty = queue_.empty();
    }
    if ((empty || abandoned) && !inProgress_.load()) return;
    if (!abandoned && std::chrono::steady_clock::now() - start >= timeout) {
      if (keepWaiting && keepWaiting()) {
        // Each consent grants another full timeout.
        start = std::chrono::steady_clock::now();
        continue;
      }
      RecorderLog(kTag, "drainAudioWriteQueue: timed out after " + std::to_string(timeout.count()) +
                            "ms \u2014 abandoning remaining queued audio");
      std::lock_guard lock(mutex_);
      queue_.clear();
      queuedBytes_ = 0;
      ++generation_;
      // The loop goes on after this, now waiting without a limit for the block being written.
      abandoned = true;
      continue;
    }
    std::this_thread::sleep_for(kDrainPoll);
  }
}
