// Until the dialog exists the program says so and shows what it can already do.
#include <QApplication>
#include <QMessageBox>

#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const NtpNow now = NowAsNtp();
  SYSTEMTIME st{};
  FileTimeToSystemTime(now.read, &st);
  QMessageBox::information(
      nullptr, QStringLiteral("Pendrake"),
      QStringLiteral("Pendrake is not finished: the dialog is still being built.\n\n"
                     "System time: %1\nNTP: %2")
          .arg(QString::fromLatin1(FormatSystemTimeLine(st, now.read)),
               QString::fromLatin1(FormatNtpHex(now.ntp))));
  return 0;
}
