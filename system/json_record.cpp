/*
 * Builds a JSON object inside a Qt-holding struct that the header only declares, so users of the
 * record need no Qt header. The setters convert their value and insert it under the key, replacing
 * what that key held before, and Line serialises the result without changing it.
 */
#include "system/json_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace pendrake {

struct JsonRecord::Object {
  QJsonObject json;
};

namespace {

QString Key(std::string_view key) {
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

JsonRecord::JsonRecord() : object_(std::make_unique<Object>()) {}
JsonRecord::~JsonRecord() = default;
// A deep copy. Declaring the copies leaves no generated move, so moving a record copies it and
// object_ is never null.
JsonRecord::JsonRecord(const JsonRecord& other)
    : object_(std::make_unique<Object>(*other.object_)) {}
JsonRecord& JsonRecord::operator=(const JsonRecord& other) {
  *object_ = *other.object_;
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, std::string_view text) {
  object_->json.insert(Key(key), Key(text));
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, double number) {
  object_->json.insert(Key(key), number);
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, std::int64_t number) {
  // std::int64_t may be long where qint64 is long long; without the cast the QJsonValue overloads
  // would be ambiguous.
  object_->json.insert(Key(key), static_cast<qint64>(number));
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, bool flag) {
  object_->json.insert(Key(key), flag);
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, std::span<const int> numbers) {
  QJsonArray array;
  for (const int n : numbers)
    array.append(n);
  object_->json.insert(Key(key), array);
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, const JsonRecord& object) {
  // Stores the value as it is now; later changes to `object` do not reach this record.
  object_->json.insert(Key(key), object.object_->json);
  return *this;
}

JsonRecord& JsonRecord::Set(std::string_view key, std::span<const JsonRecord> objects) {
  QJsonArray array;
  for (const JsonRecord& object : objects)
    array.append(object.object_->json);
  object_->json.insert(Key(key), array);
  return *this;
}

JsonRecord& JsonRecord::SetNull(std::string_view key) {
  object_->json.insert(Key(key), QJsonValue(QJsonValue::Null));
  return *this;
}

std::string JsonRecord::Line() const {
  return QJsonDocument(object_->json).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace pendrake
