#include "app/views/shell/app_shell_view.h"

#include "app/app_services.h"
#include "l10n/locale_controller.h"

namespace kestrin {

struct AppShellView::Impl {
  AppServices& services;
  LocaleController& locale;
  CloseFlow closeFlow;
};

AppShellView::AppShellView(AppServices& services, LocaleController& locale, QWidget* parent)
    : QWidget(parent), _impl(std::make_unique<Impl>(Impl{services, locale, {}})) {}

AppShellView::~AppShellView() = default;

void AppShellView::setCloseFlow(CloseFlow closeFlow) { _impl->closeFlow = std::move(closeFlow); }

}  // namespace kestrin
