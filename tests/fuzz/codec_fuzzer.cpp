// libFuzzer entry: any bytes given to the decoders end in a value or a CodecError, never in a
// crash or an out-of-bounds read (built with AddressSanitizer).
#include <cstddef>
#include <cstdint>

#include "engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine;
  try {
    EncodableValue v = StandardMessageCodec::decode(data, size);
    // A decoded value must encode and decode to itself (values holding NaN never compare equal).
    auto again = StandardMessageCodec::encode(v);
    if (!(StandardMessageCodec::decode(again) == v) && v == v) __builtin_trap();
  } catch (const CodecError&) {
  }
  try {
    StandardMethodCodec::decodeEnvelope(data, size);
  } catch (const CodecError&) {
  }
  try {
    StandardMethodCodec::decodeMethodCall(data, size);
  } catch (const CodecError&) {
  }
  return 0;
}
