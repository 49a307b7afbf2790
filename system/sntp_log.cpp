#include "system/sntp_log.h"

#include <QLoggingCategory>
#include <QString>

namespace pendrake {

namespace {

// Warnings and above by default; the trace itself is at debug level.
Q_LOGGING_CATEGORY(sntp_category, "pendrake.sntp", QtWarningMsg)

}  // namespace

bool SntpLogEnabled() {
  return sntp_category().isDebugEnabled();
}

void LogSntp(std::string_view message) {
  qCDebug(sntp_category).noquote()
      << QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
}

}  // namespace pendrake
