#pragma once

// The browsers' native-messaging framing: every message, in both directions, is a 32-bit length
// in the machine's byte order followed by that many bytes of UTF-8 JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::handoff {

// Longer frames from the browser are skipped unread; a hand-off is a few kilobytes at most.
inline constexpr std::uint32_t kMaxIncomingFrameBytes = 1024 * 1024;

struct IncomingFrame {
  enum class Kind {
    message,    // bytes holds the frame
    tooLarge,   // the frame was longer than the cap; it was read past and dropped
    end,        // the input ended between frames
    truncated,  // the input ended inside a frame, or could not be read
  };
  Kind kind = Kind::end;
  std::string bytes;
  std::uint32_t length = 0;
};

// Reads frames from a file descriptor (the browser's end of standard input).
class FrameReader {
 public:
  explicit FrameReader(int fd) : _fd(fd) {}
  IncomingFrame next();

 private:
  // false at the end of input or on a read error before count bytes came.
  bool readExactly(char* into, std::size_t count);
  bool skip(std::size_t count);

  int _fd;
};

// Writes one frame whole; false when the descriptor would not take it.
bool writeFrame(int fd, std::string_view json);

}  // namespace kestrin::handoff
