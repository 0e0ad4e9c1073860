#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace esbuild {

// One value of the service's wire format: null, boolean, unsigned 32-bit
// integer, string (UTF-8), bytes, array, or map with string keys. Maps keep
// their members in the order given, since that order is what goes on the wire.
struct Value {
  enum class Kind { kNull, kBool, kUint32, kString, kBytes, kArray, kMap };

  Kind kind = Kind::kNull;
  bool boolean = false;
  uint32_t number = 0;
  std::string text;  // the string's or the bytes' contents
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Uint32(uint32_t n);
  static Value String(std::string s);
  static Value Bytes(std::string b);
  static Value Array(std::vector<Value> items);
  static Value Map(std::vector<std::pair<std::string, Value>> members);

  // The member's value, or nullptr when this is no map or has no such key.
  const Value* Find(std::string_view key) const;

  bool operator==(const Value&) const = default;
};

// One framed message. Requests and responses have separate id spaces: a
// response carries the id of the request it answers.
struct Packet {
  uint32_t id = 0;
  bool is_request = false;
  Value value;
};

// The packet with its length prefix, ready to be written.
std::string EncodePacket(const Packet& packet);

// Decodes one packet's payload (the bytes after the length prefix). The whole
// payload must be one packet; a malformed one fails with the reason.
base::Status DecodePacket(std::string_view payload, Packet* packet);

// Splits a byte stream into frames: each frame is a little-endian u32 length
// followed by that many bytes. A frame longer than the limit is refused as
// soon as its length has come, before any of it is kept: a corrupt stream can
// claim up to 4 GiB, and would otherwise be buffered until it had sent them.
class FrameSplitter {
 public:
  enum class Split {
    kFrame,       // `payload` holds the next frame's
    kIncomplete,  // no frame is complete yet
    kTooLarge,    // the next frame claims more than the limit; every later call says so too
  };

  explicit FrameSplitter(uint32_t max_payload) : max_payload_(max_payload) {}
  // For the frames not split yet.
  void set_max_payload(uint32_t max_payload) { max_payload_ = max_payload; }

  // Once a frame was refused, what follows can't be split and is dropped.
  void Append(std::string_view bytes);
  Split Next(std::string& payload);
  // The length the refused frame claimed.
  uint32_t refused_size() const { return refused_size_; }

 private:
  uint32_t max_payload_;
  bool refused_ = false;
  uint32_t refused_size_ = 0;
  std::string buffer_;
  size_t offset_ = 0;  // start of the unread part; compacted lazily
};

}  // namespace esbuild
