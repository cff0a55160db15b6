// Shows the demo window as the program does (over no data) and prints where it stands, one line a
// rectangle, "name x y width height", in the screen's logical pixels:
//   area    the available geometry of the window's screen
//   asked   the client area the window asks for
//   frame   the window with its frame
//   client  the window's client area
//   then each control, by object name, on the screen.
// Window tests run it with another screen or scale than their own, which one process cannot change.

#include "app/controls/twips.h"
#include "demo_window/frm_lumbrel.h"
#include "demo_window/frm_lumbrel_layout.h"
#include "management/service/service_locator.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include <QApplication>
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
