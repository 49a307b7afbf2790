// The client's trace (the pendrake.sntp category), collected by a test: on
// while the collector lives, every line kept, the previous handler restored.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace pendrake {

class SntpTrace {
 public:
  SntpTrace() {
    lines_ = &lines;
    QLoggingCategory::setFilterRules("pendrake.sntp.debug=true");
    previous_ = qInstallMessageHandler(&SntpTrace::Handle);
  }
  ~SntpTrace() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules("");
    lines_ = nullptr;
  }
  SntpTrace(const SntpTrace&) = delete;
  SntpTrace& operator=(const SntpTrace&) = delete;

  std::vector<std::string> lines;

 private:
  static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (lines_ != nullptr && std::string_view(context.category) == "pendrake.sntp")
      lines_->push_back(text.toStdString());
  }
  static inline std::vector<std::string>* lines_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace pendrake
