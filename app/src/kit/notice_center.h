#pragma once

#include "core/clock.h"
#include "core/state_notifier.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrin {

enum class KestrinNoticeType { info, success, warning, error };

// How a notice of one type looks: its icon, its colour and the word on its badge.
struct NoticeLook {
  KitIcon icon;
  Argb color;
  QString badgeWord;

  friend bool operator==(const NoticeLook&, const NoticeLook&) = default;
};
NoticeLook noticeLookFor(KestrinNoticeType type);

// The notice on screen. The serial tells two notices with the same text apart.
struct KestrinNotice {
  std::uint64_t serial = 0;
  QString message;
  KestrinNoticeType type = KestrinNoticeType::info;

  friend bool operator==(const KestrinNotice&, const KestrinNotice&) = default;
};

// The transient notices of one window: at most one is visible, a new one replaces it, and each
// goes away 3 s after it appeared. Without a host that can show them, notices are dropped, so
// none surfaces late when a window appears.
class NoticeCenter : public StateNotifier<std::optional<KestrinNotice>> {
 public:
  static constexpr std::chrono::milliseconds kNoticeDuration{3000};

  explicit NoticeCenter(Clock& clock);

  // A view that shows the notices registers while it lives; the notice on screen goes with
  // the last host.
  [[nodiscard]] Subscription attachHost();
  bool hasHost() const { return _hosts > 0; }

  // Replaces the notice on screen; false when there is no host and the notice was dropped.
  bool show(const QString& message, KestrinNoticeType type = KestrinNoticeType::info);
  // Takes the notice on screen away (the user swiped it off).
  void dismiss();

 private:
  Clock& _clock;
  TimerHandle _expiry;
  int _hosts = 0;
  std::uint64_t _nextSerial = 1;
  std::shared_ptr<const bool> _aliveToken = std::make_shared<const bool>(true);
};

}  // namespace kestrin
