// Kestrow: opens the demo window and runs until it is closed.

#include "app/controls/default_report.h"
#include "app/display_check.h"
#include "app/start_up_limits.h"
#include "app/controls/program_icon.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  // Without a display QApplication would abort; say so and stop first. The program takes no
  // arguments of its own: Qt's options (-platform, -display, ...) count as Qt counts them, and
  // any other argument is ignored.
  const std::string noDisplay = kestrow::NoDisplayReason(kestrow::DisplayEnvironment::FromProcess(argc, argv));
  if (!noDisplay.empty()) {
    std::fprintf(stderr, "%s\n", noDisplay.c_str());
    return 2;
  }

  kestrow::RaiseDescriptorLimit();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrow"));
  // Names the installed desktop entry, whose icon and name the desktop shows for the window.
  QApplication::setDesktopFileName(QStringLiteral("org.kestrow.Kestrow"));
  // Every window of the program, message boxes too, carries the entry's icon.
  QApplication::setWindowIcon(kestrow::ProgramIcon());
  return kestrow::RunWithPaintThreads([] {
    auto dispatcher = std::make_shared<kestrow::QtEventDispatcher>();
    auto locator = std::make_shared<kestrow::wbem::ServiceLocator>(kestrow::wbem::MachineProviders(), dispatcher);
    kestrow::InstallDefaultReport();
    kestrow::frmLumbrel window(locator);
    window.show();
    return QApplication::exec();
  });
}
