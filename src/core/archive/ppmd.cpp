#include "core/archive/ppmd.hpp"

#include <Ppmd8.h>

#include <cstdlib>
#include <memory>

namespace pelmor::archive {
namespace {

// The coder's byte source over the entry's data. Past the end it reads zeros and says so: the
// writer flushes all four bytes of the coder's state, so a stream that needs more is truncated.
struct PpmdInput {
  IByteIn vt;
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool overrun;
};

Byte ppmd_read_byte(IByteInPtr stream) {
  // `vt` is the first member of a standard-layout PpmdInput.
  auto* input = reinterpret_cast<PpmdInput*>(const_cast<IByteIn*>(stream));
  if (input->at == input->end) {
    input->overrun = true;
    return 0;
  }
  return *input->at++;
}

void* ppmd_alloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void ppmd_free(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kPpmdAllocator{ppmd_alloc, ppmd_free};

struct PpmdModelFree {
  void operator()(CPpmd8* model) const {
    Ppmd8_Free(model, &kPpmdAllocator);
    delete model;
  }
};

base::Result<std::string, std::string> ppmd_failure(const char* what) {
  return base::Unexpected(std::string(what));
}

}  // namespace

base::Result<PpmdParameters, std::string> parse_ppmd_header(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return base::Unexpected(std::string("Missing PPMd header"));
  const unsigned header = input[0] | (static_cast<unsigned>(input[1]) << 8);
  PpmdParameters parameters;
  parameters.order = (header & 0x0F) + 1;
  parameters.memory_mib = ((header >> 4) & 0xFF) + 1;
  parameters.restore = header >> 12;
  if (parameters.order < PPMD8_MIN_ORDER) {
    return base::Unexpected("Invalid PPMd model order " + std::to_string(parameters.order));
  }
  if (parameters.restore >= PPMD8_RESTORE_METHOD_UNSUPPPORTED) {
    return base::Unexpected("Unsupported PPMd restoration method " +
                            std::to_string(parameters.restore));
  }
  if ((std::uint64_t{parameters.memory_mib} << 20) > kMaxPpmdMemory) {
    return base::Unexpected("PPMd model needs too much memory (" +
                            std::to_string(parameters.memory_mib) + " MiB)");
  }
  return parameters;
}

base::Result<std::string, std::string> decode_ppmd(std::span<const std::uint8_t> input,
                                                   std::size_t size) {
  auto parameters = parse_ppmd_header(input);
  if (!parameters) return base::Unexpected(std::move(parameters).error());
  // An empty entry may be the header alone.
  if (size == 0 && input.size() == 2) return std::string();

  PpmdInput stream{{ppmd_read_byte}, input.data() + 2, input.data() + input.size(), false};
  std::unique_ptr<CPpmd8, PpmdModelFree> model(new CPpmd8);
  Ppmd8_Construct(model.get());
  if (!Ppmd8_Alloc(model.get(), parameters->memory_mib << 20, &kPpmdAllocator)) {
    return ppmd_failure("Failed to start the PPMd decoder");
  }
  model->Stream.In = &stream.vt;
  if (!Ppmd8_Init_RangeDec(model.get()) || stream.overrun) {
    return stream.overrun ? ppmd_failure("Truncated PPMd stream")
                          : ppmd_failure("Invalid PPMd stream");
  }
  Ppmd8_Init(model.get(), parameters->order, parameters->restore);

  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const int symbol = Ppmd8_DecodeSymbol(model.get());
    if (stream.overrun) return ppmd_failure("Truncated PPMd stream");
    if (symbol == PPMD8_SYM_END) {
      return ppmd_failure("Decompressed size does not match the declared size");
    }
    if (symbol < 0) return ppmd_failure("Invalid PPMd stream");
    out[i] = static_cast<char>(symbol);
  }
  // Without an end mark the stream ends with the last byte's code; with one, the mark must come
  // next and leave the coder in its finished state.
  if (stream.at == stream.end) return out;
  const int symbol = Ppmd8_DecodeSymbol(model.get());
  if (symbol >= 0) return ppmd_failure("Decompressed size does not match the declared size");
  if (stream.overrun) return ppmd_failure("Truncated PPMd stream");
  if (symbol != PPMD8_SYM_END || !Ppmd8_RangeDec_IsFinishedOK(model.get())) {
    return ppmd_failure("Invalid PPMd stream");
  }
  return out;
}

}  // namespace pelmor::archive
