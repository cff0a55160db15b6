// The window as it opens: controls, texts, places, keyboard order, access keys, the load handler.

#include "app/controls/controls.h"
#include "lumbrel_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QSignalSpy>

namespace kestrow::testing {
namespace {

// Checks a window that has just been built or shown: its texts, places, focus order, access keys,
// accessible names and the fields that loading fills. The tests that call Open look at a window
// already on the screen. The others construct frmLumbrel themselves, one to read the places before
// any showing, the other to see what is left when no connection can be had. The expected places
// are in twips and are compared with a tolerance, since the controls stand on whole pixels.
constexpr float kHalfPixel = 7.5f;  // twips snap to whole pixels of 15 twips

// Sides in twips, relative to the client area; name only labels a failed check.
struct Expected {
  const char* name;
  float left, top, width, height;
};

void ExpectPlace(const QWidget* control, const Expected& e) {
  EXPECT_NEAR(LeftOf(control), e.left, kHalfPixel) << e.name;
  EXPECT_NEAR(TopOf(control), e.top, kHalfPixel) << e.name;
  EXPECT_NEAR(WidthOf(control), e.width, kHalfPixel) << e.name;
  EXPECT_NEAR(HeightOf(control), e.height, kHalfPixel) << e.name;
}

using LumbrelLoad = LumbrelTest;

TEST_F(LumbrelLoad, NormalStart) {
  frmLumbrel& w = Open();
  EXPECT_TRUE(boxes_.texts().isEmpty()) << boxes_.texts().join(u'|').toStdString();

  EXPECT_EQ(w.windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Select a button below:"));
  // Stops here on any other count, since the next line dereferences the first item.
  ASSERT_EQ(w.List1->count(), 1);
  EXPECT_EQ(w.List1->item(0)->text(), QStringLiteral("List1"));
  EXPECT_TRUE(w.List1->isVisible());
  EXPECT_FALSE(w.ListView->isVisible());
  EXPECT_EQ(w.txtMinSize->text(), QStringLiteral("500"));
  // alignment() holds the vertical flags too, so the mask keeps a vertical setting from failing
  // the comparison.
  EXPECT_EQ(w.txtMinSize->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(QApplication::focusWidget(), w.List1);

  EXPECT_EQ(w.m_dblMinMeg, 500.0);
  // 500 times 1048576 is 524288000, which a double holds exactly, so no tolerance is needed.
  EXPECT_EQ(w.m_dblMinBytes, 500.0 * 1048576.0);
  ASSERT_NE(w.m_objServices, nullptr);
  EXPECT_EQ(w.m_objServices->Security_().ImpersonationLevel(), 3);
  // Loading makes one connection only; the asynchronous one and its sink are still null at this
  // point.
  EXPECT_EQ(w.m_objServicesAsync, nullptr);
  EXPECT_EQ(w.m_evtServicesSink, nullptr);
  EXPECT_TRUE(defaultReports_.failures().empty());
}

// Before the first showing nothing has moved yet: the design places, in twips of the client area.
TEST_F(LumbrelLoad, DesignPlacesBeforeTheFirstShowing) {
  // Constructed but not shown, so the layout from the outer size has not run yet: the lists are
  // still 72 twips from the left here, and 120 once the window has been shown.
  frmLumbrel w(locator_);
  EXPECT_EQ(w.geometry(), QRect(49, 184, 538, 276));  // 735, 2760, 8070 x 4140 twips

  const std::pair<QWidget*, Expected> places[] = {
      {w.List1, {"List1", 72, 468, 7944, 2790}},
      {w.cmdExit, {"cmdExit", 7344, 3564, 648, 456}},
      {w.cmdCheckDiskQuery, {"cmdCheckDiskQuery", 72, 3564, 1188, 456}},
      {w.cmdCheckDiskEnum, {"cmdCheckDiskEnum", 1404, 3564, 1188, 456}},
      {w.txtMinSize, {"txtMinSize", 5652, 72, 888, 285}},
      {w.cmdGetProcesses, {"cmdGetProcesses", 2700, 3564, 1188, 456}},
      {w.ListView, {"ListView", 72, 468, 7944, 2940}},
  };
  for (const auto& [control, expected] : places) ExpectPlace(control, expected);

  // The labels fit their text: the heading keeps its left edge, "Min Disk Size:" ends where its
  // design box ends, just left of the text box it names.
  EXPECT_NEAR(LeftOf(w.Label1), 108, kHalfPixel);
  EXPECT_NEAR(TopOf(w.Label1), 144, kHalfPixel);
  EXPECT_EQ(w.Label1->size(), w.Label1->sizeHint());
  EXPECT_EQ(w.Label2->size(), w.Label2->sizeHint());
  // Left and width are each rounded to a pixel, so their sum may be off by twice as much as one
  // side. The design box ends at 4608 + 996 = 5604 twips, 48 short of the text box at 5652.
  EXPECT_NEAR(LeftOf(w.Label2) + WidthOf(w.Label2), 4608 + 996, 2 * kHalfPixel);
  EXPECT_NEAR(TopOf(w.Label2), 108, kHalfPixel);
  EXPECT_LE(w.Label2->geometry().right(), w.txtMinSize->x());
}

TEST_F(LumbrelLoad, TextsAndAccessKeys) {
  frmLumbrel& w = Open();
  EXPECT_EQ(w.cmdExit->text(), QStringLiteral("Exit"));
  EXPECT_EQ(w.cmdCheckDiskQuery->text(), QStringLiteral("Check Disks (&Query)"));
  EXPECT_EQ(w.cmdCheckDiskEnum->text(), QStringLiteral("Check Disks (&Enum)"));
  EXPECT_EQ(w.cmdGetProcesses->text(), QStringLiteral("Get &Processes"));
  EXPECT_EQ(w.Label2->text(), QStringLiteral("Min Disk Size:"));
  // Its text has no ampersand, so Qt gives the button no access key.
  EXPECT_TRUE(w.cmdExit->shortcut().isEmpty());
  for (QPushButton* b : {w.cmdExit, w.cmdCheckDiskQuery, w.cmdCheckDiskEnum, w.cmdGetProcesses}) {
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  }

  const std::pair<Qt::Key, QPushButton*> keys[] = {
      {Qt::Key_Q, w.cmdCheckDiskQuery}, {Qt::Key_E, w.cmdCheckDiskEnum}, {Qt::Key_P, w.cmdGetProcesses}};
  // Each round has a spy of its own, so its count starts at zero. The round ends by leaving the
  // busy state, because a window still disabled by one report would ignore the next key.
  for (const auto& [key, button] : keys) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::keyClick(&w, key, Qt::AltModifier);
    // An access key clicks only after a short animation, so the event loop has to run before the
    // click can be counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.count() == 1; }, 2000)) << button->objectName().toStdString();
    // A report may have started; give the window back for the next key.
    w.LeaveBusyState();
  }
}

TEST_F(LumbrelLoad, TabOrderSkipsTheLabels) {
  frmLumbrel& w = Open();
  ASSERT_EQ(QApplication::focusWidget(), w.List1);
  // The stops after List1 in the order Tab reaches them. The last entry is List1 again, which
  // shows that the order wraps round and that the hidden ListView is passed over.
  const QWidget* expected[] = {w.cmdExit,    w.cmdCheckDiskQuery, w.cmdCheckDiskEnum,
                               w.txtMinSize, w.cmdGetProcesses,   w.List1};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }

  // While the list view is shown it comes last.
  w.ListView->setVisible(true);
  // Starts from the last button, so that one Tab shows what follows it now that ListView can take
  // the focus.
  w.cmdGetProcesses->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.ListView);
}

// A screen reader can name every control and read the list's line.
TEST_F(LumbrelLoad, ControlsAreAccessible) {
  frmLumbrel& w = Open();
  const auto name = [](QWidget* control) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
  };
  EXPECT_EQ(name(&w), QStringLiteral("Form1"));
  // The window is announced as the program's window (a frame), not as a filler.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_TRUE(window->state().active);
  // Its controls are still its children, and it the parent they name.
  QAccessibleInterface* exit = QAccessible::queryAccessibleInterface(w.cmdExit);
  EXPECT_GE(window->indexOfChild(exit), 0);
  EXPECT_EQ(exit->parent(), window);
  EXPECT_EQ(name(w.txtMinSize), QStringLiteral("Min Disk Size"));
  EXPECT_EQ(name(w.cmdCheckDiskQuery), QStringLiteral("Check Disks (Query)"));
  EXPECT_EQ(name(w.Label1), QStringLiteral("Select a button below:"));
  EXPECT_FALSE(name(w.List1).isEmpty());
  EXPECT_FALSE(name(w.ListView).isEmpty());

  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.List1);
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->childCount(), 1);
  EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("List1"));

  // The heading labels the list, the caption the text box.
  const auto labels = [](QLabel* label, QWidget* control) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    for (const auto& [other, relation] : iface->relations(QAccessible::Labelled)) {
      if (other->object() == control) return true;
    }
    return false;
  };
  EXPECT_TRUE(labels(w.Label1, w.List1));
  EXPECT_TRUE(labels(w.Label2, w.txtMinSize));
}

// One way of failing to connect. With nullLocator the window gets no locator at all, otherwise one
// that refuses; description is the text expected after the prefix in the message box.
struct RefusedCase {
  const char* name;
  bool nullLocator;
  QString description;
};

class LumbrelRefusedLoad : public LumbrelTest, public ::testing::WithParamInterface<RefusedCase> {};

// The service refuses the connection: one message box with the prefix, then the same usable
// window, without a connection; a later Exit only closes it.
TEST_P(LumbrelRefusedLoad, OneMessageThenAUsableWindow) {
  std::shared_ptr<wbem::ServiceLocator> locator;
  if (!GetParam().nullLocator) locator = std::make_shared<RefusingLocator>(registry_, dispatcher_);
  window_ = std::make_unique<frmLumbrel>(locator);
  // The window has only been constructed so far, so loading runs in the constructor. The check
  // also guards the index on the next line.
  ASSERT_EQ(boxes_.texts().size(), 1);
  EXPECT_EQ(boxes_.texts()[0], QStringLiteral("An error has ocurred loading the form: ") + GetParam().description);
  EXPECT_FALSE(window_->isVisible());  // the box came before the window

  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  frmLumbrel& w = *window_;
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Select a button below:"));
  ASSERT_EQ(w.List1->count(), 1);
  EXPECT_EQ(w.List1->item(0)->text(), QStringLiteral("List1"));
  EXPECT_EQ(w.txtMinSize->text(), QStringLiteral("500"));
  EXPECT_EQ(w.m_dblMinMeg, 500.0);
  EXPECT_EQ(w.m_dblMinBytes, 500.0 * 1048576.0);
  EXPECT_EQ(w.m_objServices, nullptr);
  EXPECT_TRUE(w.isEnabled());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), w.List1);

  QTest::mouseClick(w.cmdExit, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.m_objServices, nullptr);
  // Still the one box from loading: Exit with no connection to release must not report an error of
  // its own.
  EXPECT_EQ(boxes_.texts().size(), 1);
  EXPECT_TRUE(defaultReports_.failures().empty());
}

// The name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores, and it must differ between the cases.
INSTANTIATE_TEST_SUITE_P(Cases, LumbrelRefusedLoad,
                         ::testing::Values(RefusedCase{"refused", false, QStringLiteral("Access denied")},
                                           RefusedCase{"no_service", true, QStringLiteral("Object variable not set")}),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing
