/*
 * Passes encoder calls straight through to one owned encoder, with no state, lock or check of its
 * own, so results and blocking are the inner encoder's. A subclass changes a call by overriding it
 * and reaches the real one through the base version.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "windows/vorla_recorder/recorder/worker_backends.h"

// An encoder that hands every call to the one it wraps: a wrapper overrides only what it watches
// or changes, and the real encoder does all the rest as it would in the worker.
class ForwardingEncoder : public WorkerEncoder {
 public:
  // `inner` must not be null: every call dereferences it unchecked.
  explicit ForwardingEncoder(std::unique_ptr<WorkerEncoder> inner) : inner_(std::move(inner)) {}
  HRESULT init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate, int sampleRate,
               int audioBitrate, bool withAudio) override {
    return inner_->init(outputPath, width, height, fps, videoBitrate, sampleRate, audioBitrate, withAudio);
  }
  HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes) override {
    return inner_->writeVideoSample(data, bytes);
  }
  // Calls the inner encoder's timed write, not this class's writeVideoSample. If the inner one
  // then calls its own untimed write, as FakeEncoder does, that call bypasses the wrapper, so a
  // subclass watching pictures must override both.
  HRESULT writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    return inner_->writeVideoSampleAt(data, bytes, chunkPts);
  }
  bool keepsPictureTimes() const override { return inner_->keepsPictureTimes(); }
  HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes) override {
    return inner_->writeAudioSamples(data, bytes);
  }
  HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    return inner_->writeAudioSamplesAt(data, bytes, chunkPts);
  }
  int64_t soundLeadInPts() const override { return inner_->soundLeadInPts(); }
  int64_t writtenPts() override { return inner_->writtenPts(); }
  void keepUpTo(int64_t chunkPts) override { inner_->keepUpTo(chunkPts); }
  Kept keptAfterEarlyEnd() const override { return inner_->keptAfterEarlyEnd(); }
  bool waitsOnDisk() override { return inner_->waitsOnDisk(); }
  // The inner encoder gets the hook itself and calls it directly, so a subclass sees it run only
  // by wrapping it here.
  void setVideoWaitHook(std::function<void()> hook) override { inner_->setVideoWaitHook(std::move(hook)); }
  void setPicturesCanWait(std::function<bool()> canWait) override { inner_->setPicturesCanWait(std::move(canWait)); }
  void setSoundMayStillCome(std::function<bool()> mayCome) override {
    inner_->setSoundMayStillCome(std::move(mayCome));
  }
  bool waitsForSound() override { return inner_->waitsForSound(); }
  void setBeforeJoin(std::function<void()> wait) override { inner_->setBeforeJoin(std::move(wait)); }
  HRESULT finalize() override { return inner_->finalize(); }
  void reset() override { inner_->reset(); }
  // With no lock here, an abort can reach the inner encoder while another thread is blocked in a
  // write or finalize.
  void abort() override { inner_->abort(); }
  void discard() override { inner_->discard(); }

 private:
  // Private, so subclasses go through the forwarding methods; it is destroyed with the wrapper.
  std::unique_ptr<WorkerEncoder> inner_;
};
