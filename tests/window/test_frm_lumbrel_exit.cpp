// Ending the window: Exit and Esc release the connection and the sink, then close; the close box
// closes too, also in the middle of a listing, and the listing's worker stops.

#include "lumbrel_fixture.h"

#include <QWindow>

namespace kestrow::testing {
namespace {

enum class How { ClickExit, SpaceOnExit, EscFromList, EscFromTextBox };

struct ExitCase {
  const char* name;
  How how;
};

class LumbrelExit : public LumbrelTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LumbrelExit, ReleasesConnectionAndSinkThenCloses) {
  frmLumbrel& w = Open();
  w.m_objServicesAsync = locator_->Connect(QStringLiteral("winmgmts:"));
  w.m_evtServicesSink = std::make_shared<wbem::SWbemSink>();
  const std::weak_ptr<wbem::SWbemServices> services = w.m_objServices;
  const std::weak_ptr<wbem::SWbemSink> sink = w.m_evtServicesSink;
  ASSERT_FALSE(services.expired());

  switch (GetParam().how) {
    case How::ClickExit:
      QTest::mouseClick(w.cmdExit, Qt::LeftButton);
      break;
    case How::SpaceOnExit:
      w.cmdExit->setFocus();
      QTest::keyClick(w.cmdExit, Qt::Key_Space);
      break;
    case How::EscFromList:
      w.List1->setFocus();
      QTest::keyClick(w.List1, Qt::Key_Escape);
      break;
    case How::EscFromTextBox:
      w.txtMinSize->setFocus();
      QTest::keyClick(w.txtMinSize, Qt::Key_Escape);
      break;
  }

  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.m_objServices, nullptr);
  EXPECT_TRUE(services.expired());
  EXPECT_EQ(w.m_evtServicesSink, nullptr);
  EXPECT_TRUE(sink.expired());
  EXPECT_NE(w.m_objServicesAsync, nullptr);  // not Exit's to release; it goes with the window
  EXPECT_TRUE(boxes_.texts().isEmpty());
  EXPECT_TRUE(defaultReports_.failures().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LumbrelExit,
                         ::testing::Values(ExitCase{"click", How::ClickExit}, ExitCase{"space", How::SpaceOnExit},
                                           ExitCase{"esc_in_list", How::EscFromList},
                                           ExitCase{"esc_in_text_box", How::EscFromTextBox}),
                         [](const ::testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.name); });

using LumbrelClose = LumbrelTest;

TEST_F(LumbrelClose, CloseBoxClosesWithoutExit) {
  frmLumbrel& w = Open();
  ASSERT_TRUE(w.windowHandle()->close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(boxes_.texts().isEmpty());
  EXPECT_TRUE(defaultReports_.failures().empty());
}

// Closed in the middle of a listing: allowed, the sink goes at once, the worker stops at its next
// instance, nothing more is delivered, and the hourglass leaves the screen.
TEST_F(LumbrelClose, ClosingDuringAListingStopsIt) {
  constexpr int kRows = 1000;
  for (int i = 0; i < kRows; ++i) {
    processes_->AddRow({{QStringLiteral("Name"), Variant(QStringLiteral("p%1").arg(i))},
                        {QStringLiteral("Handle"), Variant(QString::number(i + 1))}});
  }
  Gate secondRow;
  processes_->SetBeforeEachRow([&secondRow](int row) {
    if (row == 1) secondRow.Wait();
  });

  frmLumbrel& w = Open();
  w.EnterBusyState();
  w.m_objServicesAsync = locator_->Connect(QStringLiteral("winmgmts:{impersonationLevel=impersonate,(Debug)}"));
  w.m_evtServicesSink = std::make_shared<wbem::SWbemSink>();
  int delivered = 0;
  w.m_evtServicesSink->OnObjectReady = [&delivered](const wbem::SWbemObjectPtr&, const Variant&) { ++delivered; };
  w.m_evtServicesSink->OnCompleted = [&delivered](std::int32_t, const wbem::SWbemObjectPtr&, const Variant&) {
    ++delivered;
  };
  const std::weak_ptr<wbem::SWbemSink> sink = w.m_evtServicesSink;
  w.m_objServicesAsync->InstancesOfAsync(w.m_evtServicesSink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(1));

  ASSERT_TRUE(w.windowHandle()->close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(sink.expired());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  secondRow.Open();
  window_.reset();  // the rest of the state goes with the window; waits for the worker
  dispatcher_->RunPending();
  EXPECT_EQ(delivered, 0);
  EXPECT_LE(dispatcher_->PostedTotal(), 2);  // stopped long before the end, and no completion
}

}  // namespace
}  // namespace kestrow::testing
