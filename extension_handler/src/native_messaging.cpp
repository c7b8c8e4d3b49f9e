/*
 * Splits a byte stream into length-prefixed messages and writes replies in the same form.
 * FrameReader::next takes the four length bytes itself, then hands the body to readExactly, or to
 * skip when it is over the cap. The reader's only state is the descriptor, so the stream's own
 * position marks the next frame and a body has to be consumed whole before next is called again.
 */
#include "native_messaging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrin::handoff {

bool FrameReader::readExactly(char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(_fd, into, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may hand over a body in pieces, so each read continues where the last one stopped.
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FrameReader::skip(std::size_t count) {
  char buffer[65536];
  while (count > 0) {
    const std::size_t chunk = std::min(count, sizeof buffer);
    if (!readExactly(buffer, chunk)) return false;
    count -= chunk;
  }
  return true;
}

IncomingFrame FrameReader::next() {
  IncomingFrame frame;
  char header[sizeof(std::uint32_t)];
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof header)) {
    const ssize_t n = ::read(_fd, header + got, sizeof header - static_cast<std::size_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only a read of 0 before the first length byte is a clean end; two length bytes and then
      // nothing, or a read error, count as truncated.
      frame.kind = got == 0 && n == 0 ? IncomingFrame::Kind::end : IncomingFrame::Kind::truncated;
      return frame;
    }
    got += n;
  }
  std::memcpy(&frame.length, header, sizeof header);
  if (frame.length > kMaxIncomingFrameBytes) {
    // Read past it rather than stop, so that the next message is still found.
    frame.kind = skip(frame.length) ? IncomingFrame::Kind::tooLarge : IncomingFrame::Kind::truncated;
    return frame;
  }
  frame.bytes.resize(frame.length);
  frame.kind = readExactly(frame.bytes.data(), frame.length) ? IncomingFrame::Kind::message
                                                             : IncomingFrame::Kind::truncated;
  return frame;
}

bool writeFrame(int fd, std::string_view json) {
  const auto length = static_cast<std::uint32_t>(json.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  bytes.append(json);
  std::string_view left(bytes);
  // A write may take only part of the frame, so the rest is offered again.
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kestrin::handoff
