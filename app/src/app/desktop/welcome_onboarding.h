#pragma once

#include <QFuture>
#include <QString>

#include <functional>

namespace kestrin {

class PreferencesStore;

inline constexpr const char* kHasShownWelcomeOnboardingKey = "has_shown_welcome_onboarding";

// Shows the welcome dialog on the first start only. The flag is stored before the dialog opens,
// so a quit while it is open does not bring it back. Gives whether the dialog was shown; the
// future of show completes when it closes.
bool maybeShowWelcomeOnboarding(PreferencesStore& preferences, const std::function<void()>& show);

}  // namespace kestrin
