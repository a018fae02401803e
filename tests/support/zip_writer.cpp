#include "support/zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <Ppmd8.h>

#include <cstdlib>
#include <memory>

#include <stdexcept>

namespace pelmor::testing {
namespace {

void zw_put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void zw_put32(std::string& out, std::uint32_t v) {
  zw_put16(out, v & 0xffff);
  zw_put16(out, v >> 16);
}
void zw_put64(std::string& out, std::uint64_t v) {
  zw_put32(out, static_cast<std::uint32_t>(v));
  zw_put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string zw_deflate(std::string_view data, int strategy) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

class ZwBits {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1);
  }
  // A Huffman code, most significant bit first.
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) push((value >> i) & 1);
  }
  std::string finish() {
    if (used_ != 0) out_.push_back(static_cast<char>(current_));
    return out_;
  }

 private:
  void push(std::uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint32_t current_ = 0;
  int used_ = 0;
};

void zw_fixed_symbol(ZwBits& bits, std::uint32_t symbol) {
  if (symbol < 144) {
    bits.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    bits.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    bits.code(symbol - 256, 7);
  } else {
    bits.code(0xc0 + symbol - 280, 8);
  }
}

}  // namespace

std::uint32_t zip_crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

namespace {

struct ZwPpmdOutput {
  IByteOut vt;
  std::string* out;
};

void zw_ppmd_write(IByteOutPtr stream, Byte b) {
  // `vt` is the first member of a standard-layout ZwPpmdOutput.
  reinterpret_cast<const ZwPpmdOutput*>(stream)->out->push_back(static_cast<char>(b));
}
void* zw_ppmd_alloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void zw_ppmd_free(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kZwPpmdAllocator{zw_ppmd_alloc, zw_ppmd_free};

}  // namespace

std::string zip_ppmd(std::string_view data, const ZipPpmdOptions& options) {
  std::string out;
  zw_put16(out, options.header.value_or((options.order - 1) | ((options.memory_mib - 1) << 4) |
                                        (options.restore << 12)));
  ZwPpmdOutput stream{{zw_ppmd_write}, &out};
  std::unique_ptr<CPpmd8> model(new CPpmd8);
  Ppmd8_Construct(model.get());
  if (!Ppmd8_Alloc(model.get(), options.memory_mib << 20, &kZwPpmdAllocator)) {
    throw std::runtime_error("ppmd");
  }
  model->Stream.Out = &stream.vt;
  Ppmd8_Init_RangeEnc(model.get());
  Ppmd8_Init(model.get(), options.order, options.restore);
  for (unsigned char c : data) Ppmd8_EncodeSymbol(model.get(), c);
  if (options.end_mark) Ppmd8_EncodeSymbol(model.get(), -1);
  Ppmd8_Flush_RangeEnc(model.get());
  Ppmd8_Free(model.get(), &kZwPpmdAllocator);
  return out;
}

std::string zip_compress(std::uint16_t method, std::string_view data) {
  switch (method) {
    case 0:
      return std::string(data);
    case 8:
      return zw_deflate(data, Z_DEFAULT_STRATEGY);
    case 9:
      // Without matches a deflate stream reads the same as deflate64.
      return zw_deflate(data, Z_HUFFMAN_ONLY);
    case 12: {
      unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 1024);
      std::string out(length, '\0');
      if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                   static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2");
      }
      out.resize(length);
      return out;
    }
    case 14: {
      lzma_options_lzma options;
      lzma_lzma_preset(&options, 6);
      lzma_stream stream = LZMA_STREAM_INIT;
      if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma");
      std::string alone(data.size() + data.size() / 2 + 1024, '\0');
      stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
      stream.avail_in = data.size();
      stream.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
      stream.avail_out = alone.size();
      if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma");
      alone.resize(stream.total_out);
      lzma_end(&stream);
      // ZIP's form: version 9.20, properties size 5, the properties, the stream (with its end
      // marker: flag bit 1).
      std::string out;
      out.push_back(9);
      out.push_back(20);
      zw_put16(out, 5);
      out.append(alone, 0, 5);
      out.append(alone, 13, std::string::npos);
      return out;
    }
    case 98:
      return zip_ppmd(data, {});
    case 93: {
      std::string out(ZSTD_compressBound(data.size()), '\0');
      const std::size_t written = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19);
      if (ZSTD_isError(written)) throw std::runtime_error("zstd");
      out.resize(written);
      return out;
    }
    case 95: {
      std::string out(lzma_stream_buffer_bound(data.size()), '\0');
      std::size_t position = 0;
      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                  reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                  reinterpret_cast<std::uint8_t*>(out.data()), &position,
                                  out.size()) != LZMA_OK) {
        throw std::runtime_error("xz");
      }
      out.resize(position);
      return out;
    }
    default:
      throw std::runtime_error("no compressor for method " + std::to_string(method));
  }
}

std::string deflate64_fixed_block(std::string_view literals, std::uint32_t length,
                                  std::uint32_t distance) {
  ZwBits bits;
  bits.put(1, 1);  // final
  bits.put(1, 2);  // fixed codes
  for (char c : literals) zw_fixed_symbol(bits, static_cast<unsigned char>(c));
  if (length >= 3) {
    zw_fixed_symbol(bits, 285);
    bits.put(length - 3, 16);
    if (distance >= 49153) {
      bits.code(31, 5);
      bits.put(distance - 49153, 14);
    } else {
      bits.code(30, 5);
      bits.put(distance - 32769, 14);
    }
  }
  zw_fixed_symbol(bits, 256);
  return bits.finish();
}

std::string write_zip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
  std::string out;
  std::string directory;
  for (const ZipWriterEntry& entry : entries) {
    const std::string data = entry.compressed ? *entry.compressed : zip_compress(entry.method, entry.data);
    const std::uint32_t crc = entry.crc32.value_or(zip_crc32(entry.data));
    const std::uint64_t size = entry.size.value_or(entry.data.size());
    const std::uint64_t csize = entry.compressed_size.value_or(data.size());
    const std::uint64_t offset = out.size();
    std::uint16_t flags = entry.flags;
    if (entry.data_descriptor) flags |= 0x0008;
    if (entry.method == 14) flags |= 0x0002;
    const std::string& local_name = entry.local_name ? *entry.local_name : entry.name;
    // Local header.
    zw_put32(out, 0x04034b50);
    zw_put16(out, entry.zip64 ? 45 : 20);
    zw_put16(out, flags);
    zw_put16(out, entry.method);
    zw_put32(out, 0);
    if (entry.data_descriptor) {
      zw_put32(out, 0);
      zw_put32(out, 0);
      zw_put32(out, 0);
    } else {
      zw_put32(out, crc);
      zw_put32(out, entry.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(csize));
      zw_put32(out, entry.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
    }
    std::string local_extra;
    if (entry.zip64) {
      zw_put16(local_extra, 1);
      zw_put16(local_extra, 16);
      zw_put64(local_extra, size);
      zw_put64(local_extra, csize);
    }
    zw_put16(out, static_cast<std::uint32_t>(local_name.size()));
    zw_put16(out, static_cast<std::uint32_t>(local_extra.size()));
    out += local_name;
    out += local_extra;
    out += data;
    if (entry.data_descriptor) {
      zw_put32(out, 0x08074b50);
      zw_put32(out, crc);
      if (entry.zip64) {
        zw_put64(out, csize);
        zw_put64(out, size);
      } else {
        zw_put32(out, static_cast<std::uint32_t>(csize));
        zw_put32(out, static_cast<std::uint32_t>(size));
      }
    }
    // Directory record.
    std::string extra;
    if (entry.zip64) {
      zw_put16(extra, 1);
      zw_put16(extra, 24);
      zw_put64(extra, size);
      zw_put64(extra, csize);
      zw_put64(extra, offset);
    }
    zw_put32(directory, 0x02014b50);
    zw_put16(directory, 0x031e);
    zw_put16(directory, entry.zip64 ? 45 : 20);
    zw_put16(directory, flags);
    zw_put16(directory, entry.method);
    zw_put32(directory, 0);
    zw_put32(directory, crc);
    zw_put32(directory, entry.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(csize));
    zw_put32(directory, entry.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
    zw_put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    zw_put16(directory, static_cast<std::uint32_t>(extra.size()));
    zw_put16(directory, 0);
    zw_put16(directory, 0);
    zw_put16(directory, 0);
    zw_put32(directory, 0);
    zw_put32(directory, entry.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(offset));
    directory += entry.name;
    directory += extra;
  }
  const std::uint64_t directory_offset = options.directory_offset.value_or(out.size());
  const std::uint64_t count = options.declared_entries.value_or(entries.size());
  out += directory;
  if (options.zip64_end) {
    const std::uint64_t record = out.size();
    zw_put32(out, 0x06064b50);
    zw_put64(out, 44);
    zw_put16(out, 45);
    zw_put16(out, 45);
    zw_put32(out, options.disk);
    zw_put32(out, options.disk);
    zw_put64(out, count);
    zw_put64(out, count);
    zw_put64(out, directory.size());
    zw_put64(out, directory_offset);
    zw_put32(out, 0x07064b50);
    zw_put32(out, 0);
    zw_put64(out, record);
    zw_put32(out, 1);
  }
  zw_put32(out, 0x06054b50);
  zw_put16(out, options.zip64_end ? 0xffff : options.disk);
  zw_put16(out, options.zip64_end ? 0xffff : options.disk);
  zw_put16(out, options.zip64_end ? 0xffff : static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xffff)));
  zw_put16(out, options.zip64_end ? 0xffff : static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xffff)));
  zw_put32(out, options.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(directory.size()));
  zw_put32(out, options.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(directory_offset));
  zw_put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  out += options.trailing;
  return out;
}

}  // namespace pelmor::testing
