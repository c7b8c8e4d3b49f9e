#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kestrin {

// A key holds a value of another type than the one asked for.
class PreferencesTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The preferences could not be written.
class PreferencesWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed key-value preferences. Getters give nullopt for an absent key and throw
// PreferencesTypeError for a value of another type; setters throw PreferencesWriteError.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  virtual std::optional<bool> getBool(const QString& key) const = 0;
  virtual std::optional<qint64> getInt(const QString& key) const = 0;
  // Integers are read as reals too.
  virtual std::optional<double> getDouble(const QString& key) const = 0;
  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<QStringList> getStringList(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;

  virtual void setBool(const QString& key, bool value) = 0;
  virtual void setInt(const QString& key, qint64 value) = 0;
  virtual void setDouble(const QString& key, double value) = 0;
  virtual void setString(const QString& key, const QString& value) = 0;
  virtual void setStringList(const QString& key, const QStringList& value) = 0;
  virtual void remove(const QString& key) = 0;
};

// Preferences as one JSON object in a file, so booleans, integers, reals and empty lists keep
// their exact types. Every change rewrites the file atomically; a failed write leaves both the
// file and the values in memory as they were.
class JsonFilePreferencesStore final : public PreferencesStore {
 public:
  explicit JsonFilePreferencesStore(QString filePath);

  std::optional<bool> getBool(const QString& key) const override;
  std::optional<qint64> getInt(const QString& key) const override;
  std::optional<double> getDouble(const QString& key) const override;
  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;
  bool contains(const QString& key) const override;

  void setBool(const QString& key, bool value) override;
  void setInt(const QString& key, qint64 value) override;
  void setDouble(const QString& key, double value) override;
  void setString(const QString& key, const QString& value) override;
  void setStringList(const QString& key, const QStringList& value) override;
  void remove(const QString& key) override;

  const QString& filePath() const { return _path; }

 private:
  const Json* find(const QString& key) const;
  void write(Json next);

  QString _path;
  Json _values = Json::object();
  // A file that did not parse is moved aside before the first write instead of being lost.
  bool _unreadableFileOnDisk = false;
};

}  // namespace kestrin
