// The payload set of a setup program: one blob per row, each from a generated assembler file (.incbin). The real
// program and the tests' fake program both compile this file; only the files behind the symbols differ.
#include "setup/payload.hpp"

extern "C" {
extern const unsigned char setup_payload_201[], setup_payload_201_end[];
extern const unsigned char setup_payload_203[], setup_payload_203_end[];
extern const unsigned char setup_payload_204[], setup_payload_204_end[];
extern const unsigned char setup_payload_205[], setup_payload_205_end[];
extern const unsigned char setup_payload_206[], setup_payload_206_end[];
}

namespace setup {
namespace {

std::size_t span_size(const unsigned char* begin, const unsigned char* end) {
  return static_cast<std::size_t>(end - begin);
}

}  // namespace

std::span<const payload_blob> linked_payload_blobs() {
  static const payload_blob blobs[] = {
      {201, setup_payload_201, span_size(setup_payload_201, setup_payload_201_end)},
      {203, setup_payload_203, span_size(setup_payload_203, setup_payload_203_end)},
      {206, setup_payload_206, span_size(setup_payload_206, setup_payload_206_end)},
      {204, setup_payload_204, span_size(setup_payload_204, setup_payload_204_end)},
      {205, setup_payload_205, span_size(setup_payload_205, setup_payload_205_end)},
  };
  return blobs;
}

}  // namespace setup
