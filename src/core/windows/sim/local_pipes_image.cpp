// The image section "local_pipes": the pipes scripted peers serve, by name.
//
//   "local_pipes": {"discord-ipc-0": {
//       "answers": [[{"opcode": 1, "text": "{...}"}], ...],   // one answer per write, in order
//       "then": [{"opcode": 1, "text": "{...}"}],             // every later write (optional)
//       "busy": false, "drop_after_writes": 3}}                // both optional
//
// An answer is a list of parts the peer writes back: a message of the length-prefixed form
// {"opcode": N, "text": "..."} (the opcode and the text's length as 32-bit little-endian numbers,
// then the text), or raw bytes {"base64": "..."}.
#include <cstdint>

#include "core/base/base64.hpp"
#include "core/base/utf.hpp"
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_local_pipes.hpp"

namespace pelmor::windows::sim {
namespace {

// Moves the scripted peers of SimLocalPipes between memory and JSON, one member per pipe name. In
// memory an answer is one flat byte string; in the image it is a list of parts, so loading joins
// the parts and dumping splits the bytes into messages again. Where such a split does not come out
// even, the dump falls back to Base64 of the whole answer, which keeps the bytes exact. The two
// 32-bit helpers define the message header for both directions and have to agree on the byte
// order.
void local_pipes_image_put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads the first four bytes and needs at least that many; the caller makes sure of eight. The
// cast to unsigned char stops a byte such as 0xFF from being sign-extended over the higher bits.
// Example: the bytes 10 01 00 00 give 0x110, which is 272.
std::uint32_t local_pipes_image_get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

ImageLoaded load_local_pipes_answer(const ImageJson& parts, std::string& out,
                                    const std::string& where) {
  if (!parts.is_array()) return image_refusal(where + ": an answer must be an array of parts");
  // Parts are appended with nothing between them, so one answer can hold several messages, and an
  // empty array gives an answer of no bytes.
  for (const ImageJson& part : parts) {
    PELMOR_TRY_LOAD(only_members(part, {"opcode", "text", "base64"}, where));
    if (part.contains("base64")) {
      std::string text;
      PELMOR_TRY_LOAD(read_member(part, "base64", text, where));
      auto bytes = base::base64_decode_to_string(text);
      if (!bytes) return image_refusal(where + ": `base64` is not Base64");
      out += *bytes;
      continue;
    }
    std::uint32_t opcode = 0;
    std::string text;
    if (!part.contains("opcode") || !part.contains("text")) {
      return image_refusal(where + ": a part needs `opcode` and `text`, or `base64`");
    }
    PELMOR_TRY_LOAD(read_member(part, "opcode", opcode, where));
    PELMOR_TRY_LOAD(read_member(part, "text", text, where));
    local_pipes_image_put_u32(out, opcode);
    // The length counts bytes of UTF-8, not characters: "é" counts as 2.
    local_pipes_image_put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  }
  return {};
}

// Messages when the bytes are whole messages of UTF-8 text, else one raw part.
ImageJson dump_local_pipes_answer(std::string_view bytes) {
  ImageJson parts = ImageJson::array();
  std::string_view rest = bytes;
  while (rest.size() >= 8) {
    const std::uint32_t length = local_pipes_image_get_u32(rest.substr(4));
    // Compared by subtraction because 8 + length would wrap in 32 bits for a length near the top
    // of the range; the loop condition keeps the subtraction from going below zero. Example: 10
    // bytes left with a stated length of 3 leave 2 for the text, so the loop stops.
    if (rest.size() - 8 < length) break;
    const std::string_view text = rest.substr(8, length);
    // A JSON string holds UTF-8, so other text cannot be written as `text`. Stopping here leaves
    // `rest` non-empty and leads to the raw form.
    if (!base::utf8_to_utf16(text)) break;
    parts.push_back(ImageJson{{"opcode", local_pipes_image_get_u32(rest)}, {"text", text}});
    rest.remove_prefix(8 + length);
  }
  // Encodes all of `bytes`, not just the rest, and drops the messages split off so far. An answer
  // of no bytes skips this and becomes an empty array.
  if (!rest.empty()) {
    return ImageJson::array({ImageJson{{"base64", base::base64_encode(bytes)}}});
  }
  return parts;
}

ImageLoaded load_local_pipes(const ImageJson& content, SimLocalPipes& pipes) {
  if (!content.is_object()) return image_refusal("\"local_pipes\" must be an object");
  for (const auto& [name, body] : content.items()) {
    const std::string where = "local pipe \"" + name + "\"";
    PELMOR_TRY_LOAD(only_members(body, {"answers", "then", "busy", "drop_after_writes"}, where));
    SimLocalPipes::Peer peer;
    if (body.contains("answers")) {
      const ImageJson& answers = body["answers"];
      if (!answers.is_array()) return image_refusal(where + ": `answers` must be an array");
      for (const ImageJson& answer : answers) {
        std::string bytes;
        PELMOR_TRY_LOAD(load_local_pipes_answer(answer, bytes, where));
        peer.answers.push_back(std::move(bytes));
      }
    }
    // Set only when the member is present, so an empty `then` list, an answer of no bytes, stays
    // distinct from having no `then` at all.
    if (body.contains("then")) {
      std::string bytes;
      PELMOR_TRY_LOAD(load_local_pipes_answer(body["then"], bytes, where));
      peer.then = std::move(bytes);
    }
    PELMOR_TRY_LOAD(read_member(body, "busy", peer.busy, where));
    // Read through a local because the field is optional: 0 is a value of its own and differs from
    // a missing member, and the dump keeps them apart too.
    if (body.contains("drop_after_writes")) {
      std::uint32_t writes = 0;
      PELMOR_TRY_LOAD(read_member(body, "drop_after_writes", writes, where));
      peer.drop_after_writes = writes;
    }
    pipes.serve(name, std::move(peer));
  }
  return {};
}

void dump_local_pipes(const SimLocalPipes& pipes, ImageJson& image) {
  const auto peers = pipes.peers();
  if (peers.empty()) return;
  // The reference points into `image`, so nothing may be added to `image` itself while the loop
  // fills the section.
  ImageJson& section = image["local_pipes"] = ImageJson::object();
  for (const auto& [name, peer] : peers) {
    ImageJson body = ImageJson::object();
    ImageJson answers = ImageJson::array();
    for (const std::string& answer : peer.answers) answers.push_back(dump_local_pipes_answer(answer));
    body["answers"] = std::move(answers);
    if (peer.then) body["then"] = dump_local_pipes_answer(*peer.then);
    if (peer.busy) body["busy"] = true;
    if (peer.drop_after_writes) body["drop_after_writes"] = *peer.drop_after_writes;
    section[name] = std::move(body);
  }
}

}  // namespace

std::span<const ImageSection<SimLocalPipes>> image_sections(std::type_identity<SimLocalPipes>) {
  static constexpr ImageSection<SimLocalPipes> kSections[] = {
      {"local_pipes", load_local_pipes, dump_local_pipes}};
  return kSections;
}

}  // namespace pelmor::windows::sim
