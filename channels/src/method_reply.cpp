/*
 * Turns a handler's answers into Outcomes for the shared ReplyState, which lets the first one
 * through and drops the rest. A moved-from reply has a null state, which is tested before use.
 */
#include "endpoint_state.h"

namespace kestrin::channels {

MethodReply::MethodReply(std::shared_ptr<detail::ReplyState> state) : _state(std::move(state)) {}

MethodReply::MethodReply(MethodReply&& other) noexcept = default;

// The reply given up here answers "no_reply" once nothing else holds its call.
MethodReply& MethodReply::operator=(MethodReply&& other) noexcept = default;

// Gives up one reference. While the handler runs, dispatch() holds another, so "no_reply" is not
// sent before the handler has returned.
MethodReply::~MethodReply() = default;

void MethodReply::success(Value result) {
  if (_state) _state->answer(detail::Outcome::success(std::move(result)));
}

void MethodReply::error(std::string code, std::string message, Value details) {
  if (_state) _state->answer(detail::Outcome::error(std::move(code), std::move(message), std::move(details)));
}

void MethodReply::notImplemented() { notImplemented(std::string()); }

void MethodReply::notImplemented(std::string reason) {
  if (_state) _state->answer(detail::Outcome::notImplemented(std::move(reason)));
}

bool MethodReply::answered() const { return !_state || _state->answered(); }

}  // namespace kestrin::channels
