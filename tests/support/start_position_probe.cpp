// Shows the demo window as the program does (over no data) and prints where it stands, one line a
// rectangle, "name x y width height", in the screen's logical pixels:
//   area    the available geometry of the window's screen
//   asked   the client area the window asks for
//   frame   the window with its frame
//   client  the window's client area
//   then each control, by object name, on the screen.
// Window tests run it with another screen or scale than their own, which one process cannot change.
//
//   start_position_probe                    prints once the window is exposed
//   start_position_probe --window-manager   under a window manager, which adds its frame after the
//                                           window is mapped: prints once the frame is known and
//                                           the window's frame lies on the screen, or after 20 s

#include "app/controls/twips.h"
#include "demo_window/frm_lumbrel.h"
#include "demo_window/frm_lumbrel_layout.h"
#include "management/service/service_locator.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include <QApplication>
#include <QByteArray>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

void Print(const char* name, const QRect& r) { std::printf("%s %d %d %d %d\n", name, r.x(), r.y(), r.width(), r.height()); }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  auto locator = std::make_shared<kestrow::wbem::ServiceLocator>(kestrow::testing::RegistryOf({}),
                                                                  std::make_shared<kestrow::testing::ManualDispatcher>());
  kestrow::frmLumbrel window(locator);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  if (argc > 1 && QByteArray(argv[1]) == "--window-manager") {
    const bool settled = QTest::qWaitFor(
        [&window] {
          const QRect frame = window.frameGeometry();
          return frame != window.geometry() && window.screen()->availableGeometry().contains(frame);
        },
        20000);
    if (!settled) std::fprintf(stderr, "start_position_probe: no frame on the screen after 20 s\n");
  }

  namespace layout = kestrow::lumbrel_layout;
  Print("area", window.screen()->availableGeometry());
  Print("asked", QRect(kestrow::TwipsToPixelsX(layout::kClientArea.left, &window),
                       kestrow::TwipsToPixelsY(layout::kClientArea.top, &window),
                       kestrow::TwipsToPixelsX(layout::kClientArea.width, &window),
                       kestrow::TwipsToPixelsY(layout::kClientArea.height, &window)));
  Print("frame", window.frameGeometry());
  Print("client", window.geometry());
  for (const QWidget* control : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (control->objectName().isEmpty() || !control->isVisible()) continue;
    Print(control->objectName().toUtf8().constData(), QRect(control->mapToGlobal(QPoint(0, 0)), control->size()));
  }
  return 0;
}
