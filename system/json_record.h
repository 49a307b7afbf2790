// One JSON object, written by Qt's QJsonDocument as a single compact line:
// the terminal mode's machine-readable output, with no JSON written by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pendrake {

class JsonRecord {
 public:
  JsonRecord();
  ~JsonRecord();
  JsonRecord(const JsonRecord& other);
  JsonRecord& operator=(const JsonRecord& other);

  // Each sets `key` (UTF-8) and returns this record, so calls chain.
  JsonRecord& Set(std::string_view key, std::string_view text);
  JsonRecord& Set(std::string_view key, const char* text) {
    return Set(key, std::string_view(text));
  }
  JsonRecord& Set(std::string_view key, double number);
  JsonRecord& Set(std::string_view key, std::int64_t number);
  JsonRecord& Set(std::string_view key, int number) {
    return Set(key, static_cast<std::int64_t>(number));
  }
  JsonRecord& Set(std::string_view key, bool flag);
  JsonRecord& Set(std::string_view key, std::span<const int> numbers);  // an array
  JsonRecord& Set(std::string_view key, const JsonRecord& object);
  JsonRecord& Set(std::string_view key, std::span<const JsonRecord> objects);  // an array
  JsonRecord& SetNull(std::string_view key);

  // The object on one line, without a line break.
  std::string Line() const;

 private:
  struct Object;
  std::unique_ptr<Object> object_;
};

}  // namespace pendrake
