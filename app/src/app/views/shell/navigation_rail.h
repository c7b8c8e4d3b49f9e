#pragma once

#include "app/shell/app_destinations.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace kestrin {

class RailIconButton;
class SidebarDestinationButton;
class SidebarLayoutToggle;

// The small caption above the destinations.
class SidebarSectionLabel : public QWidget {
 public:
  explicit SidebarSectionLabel(const QString& text, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return _text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
};

// The product's mark: the logo, and in the full form the name beside it.
class SidebarBrandMark : public QWidget {
 public:
  explicit SidebarBrandMark(bool compact, QWidget* parent = nullptr);

  bool compact() const { return _compact; }
  QSize sizeHint() const override;

  static constexpr const char* kProductName = "Kestrin";

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _compact;
};

// Everything the sidebar shows; it keeps no state of its own.
struct RailModel {
  std::vector<AppDestination> destinations;
  int selectedIndex = 0;
  int badgeCount = 0;
  bool compact = false;
  QString sectionLabel;
  QString layoutToggleLabel;

  friend bool operator==(const RailModel&, const RailModel&) = default;
};

// The sidebar: the destinations in a full form (icons with labels) or a compact one (icons
// only), and the layout toggle at the bottom. Its content scrolls in a window too low for it.
class AdaptiveNavigationRail : public QWidget {
 public:
  using SelectFn = std::function<void(int index)>;
  using ToggleFn = std::function<void()>;

  // Builds the update card of a form (compact or full); the card shows and hides itself.
  using UpdateCardFactory = std::function<QWidget*(bool compact)>;

  AdaptiveNavigationRail(SelectFn onSelect, ToggleFn onToggleLayout, QWidget* parent = nullptr);

  void setUpdateCardFactory(UpdateCardFactory factory);

  void apply(const RailModel& model);
  const RailModel& model() const { return _model; }
  // The scrolling content (for tests that check the form's geometry).
  QWidget* content() const { return _content; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void refreshMarks();
  QWidget* buildFull();
  QWidget* buildCompact();

  SelectFn _onSelect;
  ToggleFn _onToggleLayout;
  UpdateCardFactory _updateCard;
  RailModel _model;
  bool _built = false;
  QScrollArea* _scroll = nullptr;
  QPointer<QWidget> _content;
  std::vector<QPointer<SidebarDestinationButton>> _rows;
  std::vector<QPointer<RailIconButton>> _squares;
};

}  // namespace kestrin
