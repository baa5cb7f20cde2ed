#include "app/services/recorder_channel.h"

#include "app/utils/process_wide.h"

std::shared_ptr<engine::MethodChannel> RecorderChannel::channel() {
  auto* bound = ProcessWide<RecorderChannel>::find();
  return bound ? bound->methodChannel() : nullptr;
}
