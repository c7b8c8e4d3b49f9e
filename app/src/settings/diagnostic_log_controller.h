#pragma once

#include "core/clock.h"
#include "core/preferences_store.h"
#include "core/state_notifier.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace kestrin {

struct DiagnosticLogEntry {
  QDateTime createdAt;  // local time
  QString source;
  QString message;

  Json toJson() const;
  // Throws RecordReadError when a member is missing, not a text, or the time does not parse.
  static DiagnosticLogEntry fromJson(const Json& json);

  friend bool operator==(const DiagnosticLogEntry&, const DiagnosticLogEntry&) = default;
};

inline constexpr int kDiagnosticLogCapacity = 80;
inline constexpr const char* kDiagnosticLogsKey = "diagnostic_logs";

// The recent events the user can read and copy when reporting a problem: newest first, at most
// 80, persisted in the preferences. Messages are stripped of secrets before they are kept.
class DiagnosticLogController : public StateNotifier<std::vector<DiagnosticLogEntry>> {
 public:
  DiagnosticLogController(PreferencesStore& preferences, const Clock& clock);

  // Records a failure. Throws PreferencesWriteError after the list has changed when it cannot be saved.
  void add(const QString& source, const std::exception& error, const std::optional<QString>& stackTrace = {},
           const std::optional<QString>& context = {});
  // For failures that are not C++ exceptions (a caught error of unknown type, a status).
  void addError(const QString& source, const QString& typeName, const QString& message,
                const std::optional<QString>& stackTrace = {}, const std::optional<QString>& context = {});
  void info(const QString& source, const QString& message);
  void clear();
  void load();

  // "Type: ...", "Message: ...", then the context and the stack trace when given.
  static QString formatError(const QString& typeName, const QString& message,
                             const std::optional<QString>& stackTrace, const std::optional<QString>& context);
  // The unqualified class name of the object's dynamic type.
  static QString typeNameOf(const std::exception& error);

 private:
  void append(DiagnosticLogEntry entry);
  void persist();

  PreferencesStore& _preferences;
  const Clock& _clock;
};

// Records a caught failure of any type for a flow that reports and goes on: no log does nothing,
// and a log that cannot be saved is not the flow's failure. False when nothing was saved.
bool recordFailure(DiagnosticLogController* log, const QString& source, const std::exception_ptr& error,
                   const std::optional<QString>& context = {});

}  // namespace kestrin
