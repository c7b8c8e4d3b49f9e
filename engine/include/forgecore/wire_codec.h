// The byte encoding of the bridge, shared by the engine and the app side.
//
// Values follow each other with no tags, alignment or padding; numbers are little-endian. A
// String is an i32 byte count and that many bytes of UTF-8; a list is an i32 count and the items;
// an optional is a bool byte (1 = present) and the value when present; an enum is its i32 index.
//
// Decoding never throws: the first malformed read marks the decoder failed, keeps its message,
// and every later read returns a default value, so a caller checks `ok()` once at the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "forgecore/bridge_abi.h"

namespace forge::wire {

enum class Action : uint8_t {
  ok = FORGE_BRIDGE_ACTION_OK,
  error = FORGE_BRIDGE_ACTION_ERROR,
  end_of_stream = FORGE_BRIDGE_ACTION_END,
  panic = FORGE_BRIDGE_ACTION_PANIC,
};

static_assert(std::numeric_limits<double>::is_iec559, "the wire carries IEEE 754 doubles");

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

class Encoder {
 public:
  void put_action(Action action) { _bytes.push_back(static_cast<uint8_t>(action)); }
  void put_bool(bool value) { _bytes.push_back(value ? 1 : 0); }
  void put_u8(uint8_t value) { _bytes.push_back(value); }
  void put_i32(int32_t value) { put_raw(value); }
  void put_u32(uint32_t value) { put_raw(value); }
  void put_i64(int64_t value) { put_raw(value); }
  void put_u64(uint64_t value) { put_raw(value); }
  void put_f64(double value) { put_raw(value); }

  void put_string(std::string_view text) {
    if (!put_count(text.size())) return;
    _bytes.insert(_bytes.end(), text.begin(), text.end());
  }

  void put_byte_list(const std::vector<uint8_t>& bytes) {
    if (!put_count(bytes.size())) return;
    _bytes.insert(_bytes.end(), bytes.begin(), bytes.end());
  }

  void put_u32_list(const std::vector<uint32_t>& values) {
    put_list(values, [this](uint32_t v) { put_u32(v); });
  }

  template <class T, class PutItem>
  void put_list(const std::vector<T>& items, PutItem&& put_item) {
    if (!put_count(items.size())) return;
    for (const T& item : items) put_item(item);
  }

  template <class T, class PutValue>
  void put_optional(const std::optional<T>& value, PutValue&& put_value) {
    put_bool(value.has_value());
    if (value) put_value(*value);
  }

  void put_optional_string(const std::optional<std::string>& value) {
    put_optional(value, [this](const std::string& text) { put_string(text); });
  }

  // False once a String or list was too long for its i32 count; the bytes are then unusable.
  bool ok() const { return _ok; }
  const std::vector<uint8_t>& bytes() const { return _bytes; }
  std::vector<uint8_t> take() { return std::move(_bytes); }

 private:
  template <class T>
  void put_raw(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const size_t at = _bytes.size();
    _bytes.resize(at + sizeof(T));
    std::memcpy(_bytes.data() + at, &value, sizeof(T));
  }

  bool put_count(size_t count) {
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      _ok = false;
      return false;
    }
    put_i32(static_cast<int32_t>(count));
    return true;
  }

  std::vector<uint8_t> _bytes;
  bool _ok = true;
};

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : _data(data), _size(data ? size : 0) {}
  explicit Decoder(const std::vector<uint8_t>& bytes) : Decoder(bytes.data(), bytes.size()) {}

  bool ok() const { return _error.empty(); }
  const std::string& error() const { return _error; }
  size_t position() const { return _pos; }
  size_t remaining() const { return _size - _pos; }

  // Marks the decoder failed (the first message wins); for checks made by record decoders.
  void fail(std::string message) {
    if (_error.empty()) _error = message.empty() ? std::string("malformed message") : std::move(message);
  }

  // True when every byte was consumed and nothing failed; otherwise marks the decoder failed.
  bool finish() {
    if (ok() && remaining() != 0) {
      fail(std::to_string(remaining()) + " bytes left over after the last value (read " +
           std::to_string(_pos) + " of " + std::to_string(_size) + ")");
    }
    return ok();
  }

  std::optional<Action> read_action() {
    const uint8_t raw = read_u8();
    if (!ok()) return std::nullopt;
    if (raw > static_cast<uint8_t>(Action::panic)) {
      fail("unknown action " + std::to_string(raw));
      return std::nullopt;
    }
    return static_cast<Action>(raw);
  }

  uint8_t read_u8() {
    uint8_t value = 0;
    read_raw(value, "u8");
    return value;
  }
  bool read_bool() { return read_u8() != 0; }
  int32_t read_i32() { return read_value<int32_t>("i32"); }
  uint32_t read_u32() { return read_value<uint32_t>("u32"); }
  int64_t read_i64() { return read_value<int64_t>("i64"); }
  uint64_t read_u64() { return read_value<uint64_t>("u64"); }
  double read_f64() { return read_value<double>("f64"); }

  std::string read_string() {
    const int32_t count = read_count(1, "String");
    if (count <= 0) return {};
    std::string text(reinterpret_cast<const char*>(_data + _pos), static_cast<size_t>(count));
    if (!is_valid_utf8(text)) {
      fail("invalid UTF-8 in String at offset " + std::to_string(_pos));
      return {};
    }
    _pos += static_cast<size_t>(count);
    return text;
  }

  std::vector<uint8_t> read_byte_list() {
    const int32_t count = read_count(1, "list of bytes");
    if (count <= 0) return {};
    std::vector<uint8_t> bytes(_data + _pos, _data + _pos + count);
    _pos += static_cast<size_t>(count);
    return bytes;
  }

  std::vector<uint32_t> read_u32_list() {
    return read_list<uint32_t>(sizeof(uint32_t), [](Decoder& d) { return d.read_u32(); });
  }

  // Reads an i32 count; a negative count, or one that the remaining bytes cannot hold at
  // `min_item_bytes` each, fails. Returns -1 after a failure.
  int32_t read_count(size_t min_item_bytes, const char* what = "list") {
    const int32_t count = read_i32();
    if (!ok()) return -1;
    if (count < 0) {
      fail(std::string("negative count ") + std::to_string(count) + " for " + what);
      return -1;
    }
    if (min_item_bytes > 0 && static_cast<uint64_t>(count) * min_item_bytes > remaining()) {
      fail(std::string("count ") + std::to_string(count) + " for " + what + " exceeds the " +
           std::to_string(remaining()) + " remaining bytes");
      return -1;
    }
    return count;
  }

  // `read_item(Decoder&)` returns one item; `min_item_bytes` bounds the count before reserving.
  template <class T, class ReadItem>
  std::vector<T> read_list(size_t min_item_bytes, ReadItem&& read_item) {
    std::vector<T> items;
    const int32_t count = read_count(min_item_bytes);
    if (count <= 0) return items;
    items.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count && ok(); ++i) items.push_back(read_item(*this));
    if (!ok()) items.clear();
    return items;
  }

  template <class T, class ReadValue>
  std::optional<T> read_optional(ReadValue&& read_value) {
    if (!read_bool() || !ok()) return std::nullopt;
    T value = read_value(*this);
    if (!ok()) return std::nullopt;
    return value;
  }

  std::optional<std::string> read_optional_string() {
    return read_optional<std::string>([](Decoder& d) { return d.read_string(); });
  }

 private:
  template <class T>
  T read_value(const char* what) {
    T value{};
    read_raw(value, what);
    return value;
  }

  template <class T>
  void read_raw(T& value, const char* what) {
    if (!ok()) return;
    if (remaining() < sizeof(T)) {
      fail(std::string("message too short: ") + what + " at offset " + std::to_string(_pos) + " needs " +
           std::to_string(sizeof(T)) + " bytes, " + std::to_string(remaining()) + " remain");
      return;
    }
    std::memcpy(&value, _data + _pos, sizeof(T));
    _pos += sizeof(T);
  }

  const uint8_t* _data;
  size_t _size;
  size_t _pos = 0;
  std::string _error;
};

}  // namespace forge::wire
