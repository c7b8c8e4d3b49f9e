/*
 * Parses one HTTP request that arrives in pieces, using Boost.Beast, and hands it on as Qt byte
 * arrays. feed keeps the bytes the parser has not consumed and offers them again with the next
 * piece; once the message is whole it fills _request. Any state but needMore is final, and later
 * calls just return it. headField can be asked earlier, as soon as the head is complete.
 */
#include "incoming/handoff_request_parser.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>

namespace kestrin {

namespace http = boost::beast::http;

struct HandoffRequestParser::Impl {
  http::request_parser<http::string_body> parser;
  std::string pending;
};

std::optional<QByteArray> HandoffHttpRequest::header(const QByteArray& lowerName) const {
  // The comparison is exact and relies on feed having lowered the stored names; with repeated
  // headers the first one wins.
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return std::nullopt;
}

HandoffRequestParser::HandoffRequestParser(qsizetype maxHeaderBytes, qsizetype maxBodyBytes)
    : _impl(std::make_unique<Impl>()) {
  _impl->parser.header_limit(static_cast<std::uint32_t>(maxHeaderBytes));
  _impl->parser.body_limit(static_cast<std::uint64_t>(maxBodyBytes));
  // Lets a single put go on from the head into the body.
  _impl->parser.eager(true);
}

HandoffRequestParser::~HandoffRequestParser() = default;

bool HandoffRequestParser::headComplete() const { return _impl->parser.is_header_done(); }

std::optional<QByteArray> HandoffRequestParser::headField(const QByteArray& lowerName) const {
  if (!headComplete()) return std::nullopt;
  for (const auto& field : _impl->parser.get()) {
    const auto name = field.name_string();
    // Beast keeps the sender's spelling, so the name is lowered for the comparison.
    if (QByteArray(name.data(), static_cast<qsizetype>(name.size())).toLower() == lowerName)
      return QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size()));
  }
  return std::nullopt;
}

HandoffRequestParser::State HandoffRequestParser::feed(const QByteArray& bytes) {
  if (_state != State::needMore) return _state;
  std::string& pending = _impl->pending;
  pending.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  auto& parser = _impl->parser;
  while (!parser.is_done()) {
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    // Not a failure: the message is merely incomplete, and the unconsumed bytes wait in pending.
    if (ec == http::error::need_more) return _state;
    if (ec == http::error::header_limit) return _state = State::headerTooLarge;
    if (ec == http::error::body_limit) return _state = State::bodyTooLarge;
    if (ec) return _state = State::malformed;
    // Without progress another round would offer the same bytes again and never end.
    if (used == 0 && !parser.is_done()) return _state;
  }
  const auto& message = parser.get();
  const std::string_view target(message.target().data(), message.target().size());
  // Cuts off the query: "/add?x=1" becomes "/add". Without a '?' find returns npos and the whole
  // target is kept.
  const std::string_view path = target.substr(0, target.find('?'));
  _request.method =
      QByteArray(message.method_string().data(), static_cast<qsizetype>(message.method_string().size()));
  _request.path = QByteArray(path.data(), static_cast<qsizetype>(path.size()));
  for (const auto& field : message) {
    _request.headers.append(
        {QByteArray(field.name_string().data(), static_cast<qsizetype>(field.name_string().size())).toLower(),
         QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size()))});
  }
  _request.body = QByteArray::fromStdString(message.body());
  return _state = State::done;
}

}  // namespace kestrin
