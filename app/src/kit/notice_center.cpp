/*
 * Holds at most one notice and publishes it as notifier state. Showing one needs an attached host
 * and starts a timer that clears it; a newer notice, a dismissal or the last host's departure
 * cancels that timer.
 */
#include "kit/notice_center.h"

#include <memory>

namespace kestrin {

NoticeLook noticeLookFor(KestrinNoticeType type) {
  switch (type) {
    case KestrinNoticeType::info:
      return {KitIcon::info, kBrandInfo, QStringLiteral("INFO")};
    case KestrinNoticeType::success:
      return {KitIcon::success, kBrandSecondary, QStringLiteral("DONE")};
    case KestrinNoticeType::warning:
      return {KitIcon::warning, kBrandWarning, QStringLiteral("NOTICE")};
    case KestrinNoticeType::error:
      return {KitIcon::error, kBrandError, QStringLiteral("ERROR")};
  }
  return {KitIcon::info, kBrandInfo, QStringLiteral("INFO")};
}

NoticeCenter::NoticeCenter(Clock& clock) : StateNotifier(std::nullopt), _clock(clock) {}

Subscription NoticeCenter::attachHost() {
  ++_hosts;
  // The registration may outlive the centre: the token expires with it.
  std::weak_ptr<const bool> alive = _aliveToken;
  return Subscription([this, alive] {
    // Must come before any member access, since the centre may already be destroyed.
    if (alive.expired()) return;
    if (--_hosts == 0) dismiss();
  });
}

bool NoticeCenter::show(const QString& message, KestrinNoticeType type) {
  if (_hosts == 0) return false;
  _expiry.cancel();
  const auto serial = _nextSerial++;
  setState(KestrinNotice{.serial = serial, .message = message, .type = type});
  _expiry = _clock.callAfter(kNoticeDuration, [this, serial] {
    // The timer clears only the notice it was started for: if serial 2 has replaced serial 1, a
    // late callback for 1 changes nothing.
    if (state() && state()->serial == serial) setState(std::nullopt);
  });
  return true;
}

void NoticeCenter::dismiss() {
  _expiry.cancel();
  if (state()) setState(std::nullopt);
}

}  // namespace kestrin
