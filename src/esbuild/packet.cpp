/*
 * Turns packets into length-prefixed binary frames and back, and cuts an incoming byte stream into
 * frames. Outgoing, EncodePacket writes the id word and the value tree behind a length it fills in
 * last. Incoming, bytes go through FrameSplitter::Append, Next hands out one payload at a time
 * without its length, and DecodePacket parses that payload with a bounds-checked Reader. The
 * splitter looks only at lengths, so malformed content surfaces in DecodePacket. Once the splitter
 * refuses a frame for its size, it stays refused.
 */
#include "esbuild/packet.h"

namespace esbuild {

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}

Value Value::Uint32(uint32_t n) {
  Value v;
  v.kind = Kind::kUint32;
  v.number = n;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::kString;
  v.text = std::move(s);
  return v;
}

// Shares the text field with String, so only the kind tells the two apart.
Value Value::Bytes(std::string b) {
  Value v;
  v.kind = Kind::kBytes;
  v.text = std::move(b);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::kArray;
  v.items = std::move(items);
  return v;
}

Value Value::Map(std::vector<std::pair<std::string, Value>> members) {
  Value v;
  v.kind = Kind::kMap;
  v.members = std::move(members);
  return v;
}

// Returns null both for a missing key and for a value that is no map. With duplicate keys the
// first wins. The pointer refers into this value's members, so it must not outlive them or a
// change to the vector.
const Value* Value::Find(std::string_view key) const {
  if (kind != Kind::kMap) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

// These numbers go out on the wire as the first byte of each value, so changing one breaks the
// format.
enum Tag : uint8_t {
  kNull = 0,
  kBool = 1,
  kUint32 = 2,
  kString = 3,
  kBytes = 4,
  kArray = 5,
  kMap = 6
};

// Deeper nesting than this never comes from the service; refusing it keeps a
// corrupt stream from exhausting the stack.
constexpr int kMaxDepth = 200;

// Least significant byte first, whatever the host's byte order: 65536 becomes 00 00 01 00.
void PutU32(std::string& out, uint32_t n) {
  out.push_back(static_cast<char>(n & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 24) & 0xff));
}

// The caller must have checked that four bytes exist at this position. The cast through uint8_t
// matters where char is signed: a byte of f0 would otherwise extend its sign over the higher bits.
uint32_t GetU32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

void PutBlob(std::string& out, std::string_view blob) {
  PutU32(out, static_cast<uint32_t>(blob.size()));
  out.append(blob);
}

// Appends the tag, then the content, recursing into arrays and maps. Members keep their vector
// order, and duplicate keys are written as they are.
void Encode(std::string& out, const Value& value) {
  switch (value.kind) {
    case Value::Kind::kNull:
      out.push_back(kNull);
      break;
    case Value::Kind::kBool:
      out.push_back(kBool);
      out.push_back(value.boolean ? 1 : 0);
      break;
    case Value::Kind::kUint32:
      out.push_back(kUint32);
      PutU32(out, value.number);
      break;
    case Value::Kind::kString:
      out.push_back(kString);
      PutBlob(out, value.text);
      break;
    case Value::Kind::kBytes:
      out.push_back(kBytes);
      PutBlob(out, value.text);
      break;
    case Value::Kind::kArray:
      out.push_back(kArray);
      PutU32(out, static_cast<uint32_t>(value.items.size()));
      for (const Value& item : value.items) Encode(out, item);
      break;
    case Value::Kind::kMap:
      out.push_back(kMap);
      PutU32(out, static_cast<uint32_t>(value.members.size()));
      for (const auto& [key, item] : value.members) {
        PutBlob(out, key);
        Encode(out, item);
      }
      break;
  }
}

// A cursor over one payload. Reads advance pos_ only after a bounds check, so pos_ never passes
// the end and the subtractions from the size can't wrap. The bytes are viewed, not copied, and
// must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool U8(uint8_t& out) {
    if (pos_ + 1 > bytes_.size()) return Fail("the packet ends early");
    out = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool U32(uint32_t& out) {
    if (pos_ + 4 > bytes_.size()) return Fail("the packet ends early");
    out = GetU32(bytes_, pos_);
    pos_ += 4;
    return true;
  }
  bool Blob(std::string& out) {
    uint32_t size;
    if (!U32(size)) return false;
    if (size > bytes_.size() - pos_) return Fail("the packet ends early");
    out.assign(bytes_.substr(pos_, size));
    pos_ += size;
    return true;
  }
  // Every element takes at least one byte, so a count beyond the remaining
  // bytes is corrupt; checking it first keeps a bogus count from reserving memory.
  bool Count(uint32_t& out) {
    if (!U32(out)) return false;
    if (out > bytes_.size() - pos_) return Fail("the packet ends early");
    return true;
  }

  // On failure, out may be left partly filled. The outermost value has depth 0, so one at depth
  // 200 is still accepted and one at 201 is refused.
  bool Decode(Value& out, int depth) {
    if (depth > kMaxDepth) return Fail("values nested too deeply");
    uint8_t tag;
    if (!U8(tag)) return false;
    switch (tag) {
      case kNull:
        out = Value::Null();
        return true;
      case kBool: {
        uint8_t b;
        if (!U8(b)) return false;
        out = Value::Bool(b != 0);
        return true;
      }
      case kUint32: {
        uint32_t n;
        if (!U32(n)) return false;
        out = Value::Uint32(n);
        return true;
      }
      case kString:
      case kBytes: {
        std::string blob;
        if (!Blob(blob)) return false;
        out = tag == kString ? Value::String(std::move(blob)) : Value::Bytes(std::move(blob));
        return true;
      }
      case kArray: {
        uint32_t count;
        if (!Count(count)) return false;
        out = Value::Array({});
        out.items.resize(count);
        for (Value& item : out.items) {
          if (!Decode(item, depth + 1)) return false;
        }
        return true;
      }
      case kMap: {
        uint32_t count;
        if (!Count(count)) return false;
        out = Value::Map({});
        out.members.resize(count);
        for (auto& [key, item] : out.members) {
          if (!Blob(key) || !Decode(item, depth + 1)) return false;
        }
        return true;
      }
      default:
        // An unknown tag gives no hint of its content's length, so decoding can't skip it and go
        // on.
        return Fail("unknown value tag " + std::to_string(tag));
    }
  }

  bool AtEnd() const { return pos_ == bytes_.size(); }
  const std::string& error() const { return error_; }

 private:
  // Returns false so that callers can fail in one statement; the first reason is the one kept.
  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  std::string_view bytes_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string EncodePacket(const Packet& packet) {
  std::string out(4, '\0');
  // The low bit marks an answer: request 7 is sent as 14, the answer to it as 15. The shift leaves
  // 31 bits for the id.
  PutU32(out, packet.id << 1 | (packet.is_request ? 0u : 1u));
  Encode(out, packet.value);
  // The length excludes its own four bytes. An answer with an empty map has a payload of 9: four
  // for the id, one for the tag, four for the count.
  const uint32_t size = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  return out;
}

// The id and direction are set only on success, but the value may already have been overwritten
// when an error is returned.
base::Status DecodePacket(std::string_view payload, Packet* packet) {
  Reader reader(payload);
  uint32_t id;
  if (!reader.U32(id) || !reader.Decode(packet->value, 0)) {
    return base::Status::Error(reader.error());
  }
  if (!reader.AtEnd()) return base::Status::Error("extra bytes after the value");
  packet->id = id >> 1;
  packet->is_request = (id & 1) == 0;
  return base::OkStatus();
}

void FrameSplitter::Append(std::string_view bytes) {
  // After a refusal, further input is dropped, so a sender that keeps going can't grow the buffer.
  if (!refused_) buffer_.append(bytes);
}

// Call it until it returns something other than kFrame, since one Append may complete several
// frames. The payload is assigned only for kFrame.
FrameSplitter::Split FrameSplitter::Next(std::string& payload) {
  if (refused_) return Split::kTooLarge;
  const size_t available = buffer_.size() - offset_;
  // With fewer than four bytes the length isn't known yet; 0 passes the limit check and ends in
  // kIncomplete below.
  const uint32_t size = available < 4 ? 0 : GetU32(buffer_, offset_);
  // Judged on the length alone, before any of the payload has to arrive. A payload of exactly the
  // limit passes.
  if (size > max_payload_) {
    refused_ = true;
    refused_size_ = size;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return Split::kTooLarge;
  }
  if (available < 4 || available - 4 < size) {
    // Drop the consumed bytes before more arrive, so the buffer holds at most
    // one partial frame; room for all of it is taken at once, since its size
    // is within the limit, rather than by doubling on the way.
    if (offset_ > 0) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    if (available >= 4) buffer_.reserve(4 + size_t{size});
    return Split::kIncomplete;
  }
  payload.assign(buffer_, offset_ + 4, size);
  // Consumed bytes are only stepped over here and erased once no whole frame is left, which spares
  // moving the rest of the buffer after each frame.
  offset_ += 4 + size;
  return Split::kFrame;
}

}  // namespace esbuild
