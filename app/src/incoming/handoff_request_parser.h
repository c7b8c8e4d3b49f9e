#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>
#include <optional>

namespace kestrin {

// One HTTP/1.1 request as the hand-off server reads it.
struct HandoffHttpRequest {
  QByteArray method;
  QByteArray path;  // the target without its query
  // Field names in lower case, in the order sent.
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // The first field of that (lower-case) name.
  std::optional<QByteArray> header(const QByteArray& lowerName) const;
};

// A strict, incremental reader of one request, bounded in both parts: the request line and
// header fields together, and the body (checked against Content-Length before any of it is
// read, and while a chunked body arrives).
class HandoffRequestParser {
 public:
  enum class State { needMore, done, headerTooLarge, bodyTooLarge, malformed };

  HandoffRequestParser(qsizetype maxHeaderBytes, qsizetype maxBodyBytes);
  ~HandoffRequestParser();
  HandoffRequestParser(const HandoffRequestParser&) = delete;
  HandoffRequestParser& operator=(const HandoffRequestParser&) = delete;

  // Takes the next bytes from the connection. Once the state is no longer needMore it stays as
  // it is and further bytes are ignored.
  State feed(const QByteArray& bytes);
  State state() const { return _state; }
  // The request line and the header fields have all arrived (also true once done).
  bool headComplete() const;
  // A header field of the head, once it is complete: the first of that (lower-case) name.
  std::optional<QByteArray> headField(const QByteArray& lowerName) const;
  // Complete once the state is done.
  const HandoffHttpRequest& request() const { return _request; }

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
  State _state = State::needMore;
  HandoffHttpRequest _request;
};

}  // namespace kestrin
