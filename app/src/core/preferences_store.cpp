/*
 * Keeps preferences in memory as one JSON object and mirrors each change to a file. The
 * constructor loads the file once, and the getters then read only from memory through find(). Each
 * setter edits a copy of the object and hands it to write(), which replaces the file first and
 * takes over the copy last. A file that could not be loaded is remembered by a flag, and write()
 * moves it aside before it saves.
 */
#include "core/preferences_store.h"

#include "core/unreadable_file.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kestrin {

namespace {
[[noreturn]] void wrongType(const QString& key, const char* wanted) {
  throw PreferencesTypeError("preference '" + key.toStdString() + "' is not " + wanted);
}
}  // namespace

// Never throws for a bad file: the store starts empty and the flag protects what is on disk. A
// missing file is the normal first start and sets no flag.
JsonFilePreferencesStore::JsonFilePreferencesStore(QString filePath) : _path(std::move(filePath)) {
  QFile file(_path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning().noquote() << "[Preferences] cannot read" << _path << ":" << file.errorString();
    _unreadableFileOnDisk = true;
    return;
  }
  const QByteArray bytes = file.readAll();
  auto parsed = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // Valid JSON is not enough. A top-level array such as [1, 2] has no keys, so it counts as
  // unreadable, as does an empty file.
  if (!parsed || !parsed->is_object()) {
    qWarning().noquote() << "[Preferences] ignoring unreadable file" << _path;
    _unreadableFileOnDisk = true;
    return;
  }
  _values = std::move(*parsed);
}

// A stored null counts as absent for the getters and contains(). The pointer leads into _values,
// so it must not be kept across a setter or remove().
const Json* JsonFilePreferencesStore::find(const QString& key) const {
  auto it = _values.find(toUtf8(key));
  if (it == _values.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<bool> JsonFilePreferencesStore::getBool(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "a boolean");
  return v->get<bool>();
}

std::optional<qint64> JsonFilePreferencesStore::getInt(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  // A number above the largest signed 64-bit value would otherwise wrap round to a negative one.
  const auto value = v->is_number_integer() ? intFrom(*v) : std::nullopt;
  // Stricter than intFrom alone: a stored 3.0 or "3" throws here, because only JSON integers are
  // passed on to it.
  if (!value) wrongType(key, "an integer");
  return *value;
}

std::optional<double> JsonFilePreferencesStore::getDouble(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrongType(key, "a number");
  return v->get<double>();
}

std::optional<QString> JsonFilePreferencesStore::getString(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, "a text");
  return fromUtf8(v->get<std::string>());
}

// An empty array gives an empty list, not nullopt. One element that is not a text fails the whole
// read, so callers never get a partial list.
std::optional<QStringList> JsonFilePreferencesStore::getStringList(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) wrongType(key, "a list of texts");
  QStringList out;
  for (const auto& e : *v) {
    if (!e.is_string()) wrongType(key, "a list of texts");
    out << fromUtf8(e.get<std::string>());
  }
  return out;
}

bool JsonFilePreferencesStore::contains(const QString& key) const { return find(key) != nullptr; }

void JsonFilePreferencesStore::setBool(const QString& key, bool value) {
  // The change is made on a copy because write() may throw; _values must then still match the last
  // saved state. The other setters and remove() do the same.
  Json next = _values;
  next[toUtf8(key)] = value;
  write(std::move(next));
}

void JsonFilePreferencesStore::setInt(const QString& key, qint64 value) {
  Json next = _values;
  next[toUtf8(key)] = value;
  write(std::move(next));
}

void JsonFilePreferencesStore::setDouble(const QString& key, double value) {
  Json next = _values;
  next[toUtf8(key)] = value;
  write(std::move(next));
}

void JsonFilePreferencesStore::setString(const QString& key, const QString& value) {
  Json next = _values;
  next[toUtf8(key)] = toUtf8(value);
  write(std::move(next));
}

void JsonFilePreferencesStore::setStringList(const QString& key, const QStringList& value) {
  Json list = Json::array();
  for (const auto& s : value) list.push_back(toUtf8(s));
  Json next = _values;
  next[toUtf8(key)] = std::move(list);
  write(std::move(next));
}

void JsonFilePreferencesStore::remove(const QString& key) {
  // An absent key leaves the file untouched. A key that holds null is still present here, unlike
  // in contains(), and is erased.
  if (!_values.contains(toUtf8(key))) return;
  Json next = _values;
  next.erase(toUtf8(key));
  write(std::move(next));
}

// Each step throws on failure, and the order keeps memory behind the disk: folder, old file aside,
// new file, then _values.
void JsonFilePreferencesStore::write(Json next) {
  const QFileInfo info(_path);
  if (!QDir().mkpath(info.absolutePath())) {
    throw PreferencesWriteError("cannot create folder " + info.absolutePath().toStdString());
  }
  // Runs until one move succeeds. If the rename fails, the flag stays set and the next write tries
  // again; once it is cleared, later writes replace the file in the usual way. A file that has
  // vanished since loading needs no move.
  if (_unreadableFileOnDisk) {
    const QString aside = unreadableFileAsidePath(_path, QDateTime::currentDateTimeUtc());
    if (QFile::exists(_path) && !QFile::rename(_path, aside)) {
      throw PreferencesWriteError("cannot move the unreadable preferences file aside: " +
                                  _path.toStdString());
    }
    _unreadableFileOnDisk = false;
  }
  QSaveFile file(_path);
  if (!file.open(QIODevice::WriteOnly)) {
    throw PreferencesWriteError("cannot write " + _path.toStdString() + ": " +
                                file.errorString().toStdString());
  }
  const std::string text = next.dump(2);
  file.write(text.data(), static_cast<qint64>(text.size()));
  file.write("\n", 1);
  // The write calls above are not checked one by one, because QSaveFile remembers a failed write
  // and commit() then returns false without replacing the target.
  if (!file.commit()) {
    throw PreferencesWriteError("cannot write " + _path.toStdString() + ": " +
                                file.errorString().toStdString());
  }
  // Reached only after the commit, so the getters never show a value that was not saved.
  _values = std::move(next);
}

}  // namespace kestrin
