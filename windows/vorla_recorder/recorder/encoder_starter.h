#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "windows/vorla_recorder/recorder/hresult.h"

// Starts encoders on a thread of its own that lives as long as the recording: an encoder's
// ffmpeg dies with the thread that started it, so a start must not run on a thread that ends
// before the encoder does. Starts run one after another, in the order they were asked for.
class EncoderStarter {
 public:
  EncoderStarter() = default;
  ~EncoderStarter();
  EncoderStarter(const EncoderStarter&) = delete;
  EncoderStarter& operator=(const EncoderStarter&) = delete;

  // False when no thread could be made (starts then run on the caller's thread).
  bool start();
  // The start's result, once it has run.
  std::future<HRESULT> post(std::function<HRESULT()> start);
  // Runs the starts still asked for, then ends the thread: only once every encoder it started
  // has been finished.
  void stop();

 private:
  void loop();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::packaged_task<HRESULT()>> starts_;
  bool stop_ = false;
};
