/*
 * Keeps a bounded list of log entries, newest first, in memory and in the preferences. Failures
 * and plain notes meet in append, which redacts the text, puts the entry in front, publishes the
 * new list and saves all of it. Call load before the first entry is added: append saves only what
 * is in memory, so an earlier entry would overwrite the stored history. recordFailure wraps this
 * for callers that must not be interrupted by the log itself.
 */
#include "settings/diagnostic_log_controller.h"

#include "core/log_redaction.h"
#include "download/domain/download_item.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kestrin {

Json DiagnosticLogEntry::toJson() const {
  return Json{{"createdAt", toUtf8(isoDateTimeText(createdAt.toLocalTime()))},
              {"source", toUtf8(source)},
              {"message", toUtf8(message)}};
}

DiagnosticLogEntry DiagnosticLogEntry::fromJson(const Json& json) {
  // Reads one required member and names it in the error, so a bad record can be told by its key.
  auto text = [&](const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string())
      throw RecordReadError(std::string("log entry has no text ") + key);
    return fromUtf8(it->get<std::string>());
  };
  const auto created = parseIsoDateTime(text("createdAt"));
  if (!created) throw RecordReadError("log entry time does not parse");
  return DiagnosticLogEntry{*created, text("source"), text("message")};
}

DiagnosticLogController::DiagnosticLogController(PreferencesStore& preferences, const Clock& clock)
    : StateNotifier({}), _preferences(preferences), _clock(clock) {}

// typeid on the reference gives the dynamic type, so a derived exception caught as std::exception
// is still named by its own class.
QString DiagnosticLogController::typeNameOf(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler returns a malloc'ed buffer, which must go back through free and not delete. If
  // it fails, the mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
  // Keep the class itself: namespaces say nothing to the reader of the log.
  const int templateStart = name.indexOf(QLatin1Char('<'));
  // Searching backwards from the first '<' ignores separators inside template arguments:
  // "a::Box<b::C>" becomes "Box<b::C>", not "C>". Without a template, -1 searches from the end,
  // and "std::runtime_error" becomes "runtime_error".
  const int sep = name.lastIndexOf(QStringLiteral("::"), templateStart < 0 ? -1 : templateStart);
  return sep >= 0 ? name.mid(sep + 2) : name;
}

QString DiagnosticLogController::formatError(const QString& typeName, const QString& message,
                                             const std::optional<QString>& stackTrace,
                                             const std::optional<QString>& context) {
  QString out = QStringLiteral("Type: ") + typeName + QLatin1Char('\n');
  out += QStringLiteral("Message: ") + message + QLatin1Char('\n');
  if (context && !context->trimmed().isEmpty())
    out += QStringLiteral("Context: ") + context->trimmed() + QLatin1Char('\n');
  if (stackTrace) out += QStringLiteral("\nStack trace:\n") + *stackTrace + QLatin1Char('\n');
  // Trims only the end, whichever part came last; an empty message without context or trace leaves
  // "Message:" as the last line.
  qsizetype end = out.size();
  while (end > 0 && out.at(end - 1).isSpace()) --end;
  out.truncate(end);
  return out;
}

void DiagnosticLogController::add(const QString& source, const std::exception& error,
                                  const std::optional<QString>& stackTrace,
                                  const std::optional<QString>& context) {
  addError(source, typeNameOf(error), QString::fromUtf8(error.what()), stackTrace, context);
}

void DiagnosticLogController::addError(const QString& source, const QString& typeName, const QString& message,
                                       const std::optional<QString>& stackTrace,
                                       const std::optional<QString>& context) {
  append(DiagnosticLogEntry{_clock.now(), source, formatError(typeName, message, stackTrace, context)});
}

void DiagnosticLogController::info(const QString& source, const QString& message) {
  append(DiagnosticLogEntry{_clock.now(), source, message});
}

void DiagnosticLogController::append(DiagnosticLogEntry entry) {
  // Redaction runs on the finished text, so the type, context and stack trace folded into the
  // message are covered too.
  entry.message = redactForLog(entry.message);
  entry.source = redactForLog(entry.source);
  std::vector<DiagnosticLogEntry> next;
  next.reserve(std::min<std::size_t>(state().size() + 1, kDiagnosticLogCapacity));
  next.push_back(std::move(entry));
  for (const auto& e : state()) {
    // The new entry counts towards the capacity: with 80 entries held, 79 are copied and the
    // oldest is dropped.
    if (next.size() >= static_cast<std::size_t>(kDiagnosticLogCapacity)) break;
    next.push_back(e);
  }
  // The list is published before it is saved, so a failed write still leaves the entry visible for
  // this run.
  setState(std::move(next));
  persist();
}

void DiagnosticLogController::persist() {
  QStringList texts;
  for (const auto& e : state()) texts << compactJson(e.toJson());
  _preferences.setStringList(QString::fromLatin1(kDiagnosticLogsKey), texts);
}

void DiagnosticLogController::clear() {
  setState({});
  _preferences.remove(QString::fromLatin1(kDiagnosticLogsKey));
}

void DiagnosticLogController::load() {
  std::optional<QStringList> stored;
  try {
    stored = _preferences.getStringList(QString::fromLatin1(kDiagnosticLogsKey));
  } catch (const PreferencesTypeError&) {
    // A value of another type under the key counts as no stored log.
    stored.reset();
  }
  std::vector<DiagnosticLogEntry> entries;
  for (const auto& text : stored.value_or(QStringList())) {
    const auto json = parseJson(text);
    // A damaged entry is skipped on its own, here or in the catch below, so the others still load
    // in their stored order.
    if (!json || !json->is_object()) continue;
    try {
      entries.push_back(DiagnosticLogEntry::fromJson(*json));
    } catch (const RecordReadError&) {
    }
  }
  setState(std::move(entries));
}

bool recordFailure(DiagnosticLogController* log, const QString& source, const std::exception_ptr& error,
                   const std::optional<QString>& context) {
  if (log == nullptr || !error) return false;
  try {
    // The inner try rethrows to learn the failure's type. Its handlers do not catch what add or
    // addError throw, so the outer try is needed to keep a failed save from the caller. On false
    // the entry may still be in the list in memory.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log->add(source, e, std::nullopt, context);
    } catch (...) {
      log->addError(source, QStringLiteral("UnknownError"), QStringLiteral("unknown failure"), std::nullopt,
                    context);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kestrin
