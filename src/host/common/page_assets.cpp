#include "host/common/page_assets.hpp"

#include <cstdint>
#include <memory>

#include <brotli/decode.h>

namespace corvel {

const PageAsset* find_page_asset(std::string_view request_path) {
  // The query and fragment never name a different file.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (request_path == "/") request_path = "/index.html";
  for (const PageAsset& asset : page_assets()) {
    if (asset.path == request_path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> expand_page_asset(const PageAsset& asset) {
  struct Free {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  auto next_in = reinterpret_cast<const uint8_t*>(asset.brotli.data());
  size_t avail_in = asset.brotli.size();
  std::string out;
  for (;;) {
    // No output buffer of our own: the decoder keeps what it produced until we take it.
    size_t avail_out = 0;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(state.get())) {
      size_t size = 0;
      const uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
      out.append(reinterpret_cast<const char*>(chunk), size);
    }
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the data is not what the build stored.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    // Anything but a request for more room is damage: a truncated stream or corrupt data.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace corvel
