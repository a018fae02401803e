#include "core/archive/decoders.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/archive/inflate.hpp"
#include "core/archive/ppmd.hpp"

namespace pelmor::archive {
namespace {

// How much memory a decoder may take for its own tables and window.
constexpr std::uint64_t kDecodersMemoryLimit = 160u * 1024 * 1024;
// The largest zstd window accepted: 128 MiB.
constexpr int kDecodersZstdWindowLog = 27;
constexpr std::size_t kDecodersChunk = 1u << 30;

base::Result<std::string, std::string> decoders_size_mismatch() {
  return base::Unexpected(std::string("Decompressed size does not match the declared size"));
}

base::Result<std::string, std::string> decoders_finish(std::string out, std::size_t produced,
                                                       std::size_t size) {
  if (produced != size) return decoders_size_mismatch();
  out.resize(size);
  return out;
}

base::Result<std::string, std::string> decoders_zlib(std::span<const std::uint8_t> input,
                                                     std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return base::Unexpected(std::string("Failed to start the deflate decoder"));
  }
  std::string out(size + 1, '\0');
  std::size_t in_done = 0, out_done = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t in_step = std::min(input.size() - in_done, kDecodersChunk);
    const std::size_t out_step = std::min(out.size() - out_done, kDecodersChunk);
    stream.next_in = const_cast<Bytef*>(input.data() + in_done);
    stream.avail_in = static_cast<uInt>(in_step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + out_done);
    stream.avail_out = static_cast<uInt>(out_step);
    status = inflate(&stream, Z_NO_FLUSH);
    in_done += in_step - stream.avail_in;
    out_done += out_step - stream.avail_out;
    if (status == Z_OK && (stream.avail_in == in_step && stream.avail_out == out_step)) break;
    if (status == Z_OK && out_done == out.size()) break;
  }
  inflateEnd(&stream);
  if (status == Z_STREAM_END) return decoders_finish(std::move(out), out_done, size);
  if (out_done > size) return decoders_size_mismatch();
  if (status == Z_OK || status == Z_BUF_ERROR) {
    return base::Unexpected(std::string("Truncated deflate stream"));
  }
  return base::Unexpected(std::string("Invalid deflate stream: ") +
                          (stream.msg ? stream.msg : "error " + std::to_string(status)));
}

base::Result<std::string, std::string> decoders_zstd(std::span<const std::uint8_t> input,
                                                     std::size_t size) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return base::Unexpected(std::string("Failed to start the zstd decoder"));
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kDecodersZstdWindowLog);
  std::string out(size + 1, '\0');
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer target{out.data(), out.size(), 0};
  std::size_t last = 1;
  while (in.pos < in.size || last != 0) {
    const std::size_t before_in = in.pos, before_out = target.pos;
    last = ZSTD_decompressStream(context.get(), &target, &in);
    if (ZSTD_isError(last)) {
      return base::Unexpected(std::string("Invalid zstd stream: ") + ZSTD_getErrorName(last));
    }
    if (target.pos > size) return decoders_size_mismatch();
    if (in.pos == before_in && target.pos == before_out) break;
  }
  if (last != 0) return base::Unexpected(std::string("Truncated zstd stream"));
  return decoders_finish(std::move(out), target.pos, size);
}

base::Result<std::string, std::string> decoders_bzip2(std::span<const std::uint8_t> input,
                                                      std::size_t size) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
    return base::Unexpected(std::string("Failed to start the bzip2 decoder"));
  }
  std::string out(size + 1, '\0');
  std::size_t in_done = 0, out_done = 0;
  int status = BZ_OK;
  while (status == BZ_OK) {
    const std::size_t in_step = std::min<std::size_t>(input.size() - in_done, UINT_MAX / 2);
    const std::size_t out_step = std::min<std::size_t>(out.size() - out_done, UINT_MAX / 2);
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data() + in_done));
    stream.avail_in = static_cast<unsigned>(in_step);
    stream.next_out = out.data() + out_done;
    stream.avail_out = static_cast<unsigned>(out_step);
    status = BZ2_bzDecompress(&stream);
    in_done += in_step - stream.avail_in;
    out_done += out_step - stream.avail_out;
    if (status == BZ_OK && stream.avail_in == in_step && stream.avail_out == out_step) break;
    if (status == BZ_OK && out_done == out.size()) break;
  }
  BZ2_bzDecompressEnd(&stream);
  if (status == BZ_STREAM_END) return decoders_finish(std::move(out), out_done, size);
  if (out_done > size) return decoders_size_mismatch();
  if (status == BZ_OK) return base::Unexpected(std::string("Truncated bzip2 stream"));
  return base::Unexpected("Invalid bzip2 stream: error " + std::to_string(status));
}

base::Result<std::string, std::string> decoders_lzma_run(lzma_stream& stream,
                                                         std::span<const std::uint8_t> input,
                                                         std::size_t size) {
  std::string out(size + 1, '\0');
  stream.next_in = input.data();
  stream.avail_in = input.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) {
    const std::size_t before_in = stream.avail_in, before_out = stream.avail_out;
    status = lzma_code(&stream, LZMA_FINISH);
    if (status == LZMA_OK && stream.avail_in == before_in && stream.avail_out == before_out) break;
    if (status == LZMA_OK && stream.avail_out == 0) break;
  }
  const std::size_t produced = out.size() - stream.avail_out;
  lzma_end(&stream);
  if (status == LZMA_STREAM_END) return decoders_finish(std::move(out), produced, size);
  if (produced > size) return decoders_size_mismatch();
  if (status == LZMA_OK || status == LZMA_BUF_ERROR) {
    return base::Unexpected(std::string("Truncated LZMA stream"));
  }
  if (status == LZMA_MEMLIMIT_ERROR || status == LZMA_MEM_ERROR) {
    return base::Unexpected(std::string("LZMA stream needs too much memory"));
  }
  return base::Unexpected("Invalid LZMA stream: error " + std::to_string(static_cast<int>(status)));
}

// ZIP's LZMA: a version (2 bytes), the size of the properties (2 bytes, 5) and the properties,
// then the raw stream. Decoded as an .lzma stream of the declared size, whose dictionary is held
// to what the entry can reach, so a stream cannot ask for more memory than its output.
base::Result<std::string, std::string> decoders_lzma(std::span<const std::uint8_t> input,
                                                     std::size_t size) {
  if (input.size() < 9 || (input[2] | (input[3] << 8)) != 5) {
    return base::Unexpected(std::string("Invalid LZMA header"));
  }
  std::vector<std::uint8_t> stream_bytes;
  stream_bytes.reserve(13 + input.size() - 9);
  stream_bytes.push_back(input[4]);
  std::uint32_t dictionary = static_cast<std::uint32_t>(input[5]) | (input[6] << 8) |
                             (input[7] << 16) | (static_cast<std::uint32_t>(input[8]) << 24);
  const std::uint32_t reach =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(size, 4096, 1u << 30));
  dictionary = std::min(dictionary, reach);
  for (int i = 0; i < 4; ++i) stream_bytes.push_back(static_cast<std::uint8_t>(dictionary >> (8 * i)));
  const std::uint64_t declared = size;
  for (int i = 0; i < 8; ++i) stream_bytes.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
  stream_bytes.insert(stream_bytes.end(), input.begin() + 9, input.end());
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, kDecodersMemoryLimit) != LZMA_OK) {
    return base::Unexpected(std::string("Failed to start the LZMA decoder"));
  }
  return decoders_lzma_run(stream, stream_bytes, size);
}

base::Result<std::string, std::string> decoders_xz(std::span<const std::uint8_t> input,
                                                   std::size_t size) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, kDecodersMemoryLimit, 0) != LZMA_OK) {
    return base::Unexpected(std::string("Failed to start the XZ decoder"));
  }
  return decoders_lzma_run(stream, input, size);
}

}  // namespace

bool method_supported(std::uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflate:
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
    case kMethodPpmd:
      return true;
    default:
      return false;
  }
}

base::Result<std::string, std::string> decode_entry_data(std::uint16_t method,
                                                         std::span<const std::uint8_t> input,
                                                         std::size_t size) {
  switch (method) {
    case kMethodStored:
      if (input.size() != size) return decoders_size_mismatch();
      return std::string(reinterpret_cast<const char*>(input.data()), input.size());
    case kMethodDeflate:
      return decoders_zlib(input, size);
    case kMethodDeflate64: {
      auto out = inflate_raw(input, size + 1, InflateMode::deflate64);
      if (!out) return out;
      if (out->size() != size) return decoders_size_mismatch();
      return out;
    }
    case kMethodBzip2:
      return decoders_bzip2(input, size);
    case kMethodLzma:
      return decoders_lzma(input, size);
    case kMethodZstd:
      return decoders_zstd(input, size);
    case kMethodXz:
      return decoders_xz(input, size);
    case kMethodPpmd:
      return decode_ppmd(input, size);
    default:
      return base::Unexpected("Unsupported compression method " + std::to_string(method));
  }
}

}  // namespace pelmor::archive
