#pragma once

#include "app/shell/app_destinations.h"
#include "kit/kit_icons.h"
#include "l10n/app_l10n.h"

#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

namespace kestrin {

// A quiet page for a destination whose screen is not in this build yet: its glyph, its name and
// one line about what it is for, centred.
class ShellPlaceholderPage : public QWidget {
 public:
  struct Texts {
    QString eyebrow;  // may be empty
    QString title;
    QString body;  // may be empty
  };

  ShellPlaceholderPage(const AppDestination& destination, Texts texts, QWidget* parent = nullptr);

  void setTexts(Texts texts);
  const Texts& texts() const { return _texts; }
  KitIcon icon() const { return _icon; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitIcon _icon;
  Texts _texts;
};

// What the placeholder of a destination says.
ShellPlaceholderPage::Texts placeholderTexts(int index, const AppL10n& l10n);
ShellPlaceholderPage::Texts placeholderTexts(ShellPage page, const AppL10n& l10n);

// The destination pages: only the selected one shows; a page is built on its first visit and
// kept, with its state, while another is selected.
class AppContent : public QStackedWidget {
 public:
  using PageFactory = std::function<QWidget*(int index)>;

  explicit AppContent(PageFactory factory, QWidget* parent = nullptr);

  // Builds every visited page that is not built yet, then shows the selected one.
  void showDestination(int selectedIndex, const std::array<bool, kVisitedDestinationSlots>& visited);
  // The built page of a destination, or null before its first visit.
  QWidget* page(int index) const;

 private:
  PageFactory _factory;
  std::array<QWidget*, kAppDestinationCount> _pages{};
};

}  // namespace kestrin
