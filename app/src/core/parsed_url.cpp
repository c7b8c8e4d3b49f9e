#include "core/parsed_url.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstring>
#include <deque>

namespace kestrin {

namespace {

// Below this, parsing costs less than comparing with what is kept.
constexpr qsizetype kKeptFromCharacters = 4096;
// A link of a megabyte kept whole costs a few megabytes; a handful covers one link's way from
// the hand-off to the dialog.
constexpr std::size_t kKeptTexts = 3;

template <class Value>
class RecentTexts {
 public:
  template <class Make>
  Value get(const char* purpose, const QString& text, Make make) {
    {
      const QMutexLocker lock(&_mutex);
      for (auto it = _kept.begin(); it != _kept.end(); ++it) {
        if (std::strcmp(it->purpose, purpose) != 0 || it->text != text) continue;
        Entry hit = *it;
        _kept.erase(it);
        _kept.push_front(hit);
        return hit.value;
      }
    }
    // Made outside the lock: other threads go on while a long text is parsed.
    Value value = make();
    const QMutexLocker lock(&_mutex);
    _kept.push_front({purpose, text, value});
    if (_kept.size() > kKeptTexts) _kept.pop_back();
    return value;
  }

 private:
  struct Entry {
    const char* purpose;
    QString text;
    Value value;
  };
  QMutex _mutex;
  std::deque<Entry> _kept;  // the most recent first
};

}  // namespace

QUrl parsedUrl(const QString& text, QUrl::ParsingMode mode) {
  if (text.size() < kKeptFromCharacters) return QUrl(text, mode);
  static RecentTexts<QUrl> kept;
  const char* purpose = mode == QUrl::StrictMode    ? "strict"
                        : mode == QUrl::DecodedMode ? "decoded"
                                                    : "tolerant";
  return kept.get(purpose, text, [&] { return QUrl(text, mode); });
}

QString keptForLongText(const char* purpose, const QString& text, const std::function<QString()>& make) {
  if (text.size() < kKeptFromCharacters) return make();
  static RecentTexts<QString> kept;
  return kept.get(purpose, text, make);
}

}  // namespace kestrin
