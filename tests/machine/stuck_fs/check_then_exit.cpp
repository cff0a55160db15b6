// A small program for the machine tests: opens the demo window over this machine as the program
// does, runs one disk check, prints what it shows, then clicks Exit and ends as the program ends.
//
//   kestrow_check_then_exit enum|query THRESHOLD
//
// It prints "checked in N ms", then "line: TEXT" for each line of the list and "message: TEXT"
// for each message box (none is shown, so nothing waits for a user).

#include "app/start_up_limits.h"
#include "app/controls/message_box.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "enum") != 0 && std::strcmp(argv[1], "query") != 0)) {
    std::fprintf(stderr, "usage: %s enum|query THRESHOLD\n", argv[0]);
    return 2;
  }
  const bool byQuery = std::strcmp(argv[1], "query") == 0;
  const QString threshold = QString::fromLocal8Bit(argv[2]);

  QApplication app(argc, argv);
  kestrow::StartPaintThreads();
  kestrow::SetMessageBoxPresenter([](const QString& text) {
    std::printf("message: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
  });
  auto dispatcher = std::make_shared<kestrow::QtEventDispatcher>();
  auto locator = std::make_shared<kestrow::wbem::ServiceLocator>(kestrow::wbem::MachineProviders(), dispatcher);

  int status = 0;
  {
    kestrow::frmLumbrel window(locator);
    window.show();
    QTimer::singleShot(0, &window, [&] {
      window.txtMinSize->setText(threshold);
      QElapsedTimer timer;
      timer.start();
      (byQuery ? window.cmdCheckDiskQuery : window.cmdCheckDiskEnum)->click();
      std::printf("checked in %lld ms\n", static_cast<long long>(timer.elapsed()));
      for (int i = 0; i < window.List1->count(); ++i) {
        std::printf("line: %s\n", window.List1->item(i)->text().toUtf8().constData());
      }
      std::fflush(stdout);
      window.cmdExit->click();
    });
    status = QApplication::exec();
  }
  return status;
}
