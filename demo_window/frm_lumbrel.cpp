#include "demo_window/frm_lumbrel.h"

#include "app/controls/command_button.h"
#include "app/controls/controls.h"
#include "app/runtime/errors.h"
#include "app/controls/hidden_view.h"
#include "app/controls/item_view_copy.h"
#include "app/controls/message_box.h"
#include "app/controls/pointers.h"
#include "app/controls/program_icon.h"
#include "app/runtime/handler_gate.h"
#include "app/runtime/protection.h"
#include "app/controls/twips.h"
#include "app/controls/window_accessibility.h"
#include "app/controls/window_placement.h"
#include "demo_window/frm_lumbrel_layout.h"
#include "management/linux/thread_starter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeySequence>
#include <QShortcut>

#include <utility>

namespace kestrow {

namespace layout = lumbrel_layout;

namespace {

void PlaceAt(QWidget* control, const layout::Place& place) {
  Place(control, place.left, place.top, place.width, place.height);
}

bool CanTakeFocus(const QWidget* control, const QWidget* window) {
  return control != nullptr && control->isVisibleTo(window) && control->isEnabled() && control->focusPolicy() != Qt::NoFocus;
}

const QString kRepeatHint = QStringLiteral("F5 repeats the last report");

}  // namespace

frmLumbrel::frmLumbrel(std::shared_ptr<wbem::ServiceLocator> locator, QWidget* parent)
    : QWidget(parent), locator_(std::move(locator)) {
  CreateControls();
  Form_Load();
}

frmLumbrel::~frmLumbrel() {
  if (deferredClose_ != 0) RemoveIdleListener(deferredClose_);
  // The sink first: nothing may reach this window while it is taken apart.
  m_evtServicesSink.reset();
  m_objServicesAsync.reset();
  m_objServices.reset();
}

void frmLumbrel::CreateControls() {
  AnnounceAsFrame(this);  // the program's window, not a filler, to a screen reader
  setWindowTitle(QStringLiteral("Form1"));
  setWindowIcon(ProgramIcon());
  setGeometry(TwipsToPixelsX(layout::kClientArea.left, this), TwipsToPixelsY(layout::kClientArea.top, this),
              TwipsToPixelsX(layout::kClientArea.width, this), TwipsToPixelsY(layout::kClientArea.height, this));

  // Created in tab order, which is also the order the tab chain starts from.
  List1 = new QListWidget(this);
  List1->setObjectName(QStringLiteral("List1"));
  List1->addItem(QStringLiteral("List1"));
  List1->setAccessibleName(QStringLiteral("Report"));
  List1->setAccessibleDescription(QStringLiteral("The lines of the latest disk check"));
  // One line selected at a time, as ever; its context menu copies that line or all of them.
  AddCopyAction(List1);
  AddCopyAllAction(List1);
  ForgetCurrentItemWhenHidden(List1);
  PlaceAt(List1, layout::kList1);

  Label1 = new AutoSizeLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setText(QStringLiteral("Disk Drives with > 500 Meg Free Space:"));
  Label1->setBuddy(List1);  // the heading names the report for assistive technology
  PlaceAt(Label1, layout::kLabel1);
  Label1->FitToText();

  cmdExit = new CommandButton(QStringLiteral("Exit"), this);
  cmdExit->setObjectName(QStringLiteral("cmdExit"));
  PlaceAt(cmdExit, layout::kCmdExit);

  cmdCheckDiskQuery = new CommandButton(QStringLiteral("Check Disks (&Query)"), this);
  cmdCheckDiskQuery->setObjectName(QStringLiteral("cmdCheckDiskQuery"));
  PlaceAt(cmdCheckDiskQuery, layout::kCmdCheckDiskQuery);

  cmdCheckDiskEnum = new CommandButton(QStringLiteral("Check Disks (&Enum)"), this);
  cmdCheckDiskEnum->setObjectName(QStringLiteral("cmdCheckDiskEnum"));
  PlaceAt(cmdCheckDiskEnum, layout::kCmdCheckDiskEnum);

  txtMinSize = new QLineEdit(QStringLiteral("."), this);
  txtMinSize->setObjectName(QStringLiteral("txtMinSize"));
  txtMinSize->setAlignment(Qt::AlignCenter);
  txtMinSize->setAccessibleName(QStringLiteral("Min Disk Size"));
  txtMinSize->setAccessibleDescription(QStringLiteral("The free-space threshold in megabytes"));
  PlaceAt(txtMinSize, layout::kTxtMinSize);

  Label2 = new AutoSizeLabel(this, AutoSizeAnchor::Right);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setTextFormat(Qt::PlainText);
  Label2->setText(QStringLiteral("Min Disk Size:"));
  Label2->setBuddy(txtMinSize);
  PlaceAt(Label2, layout::kLabel2);
  // It names the box to its right: when the text needs more room than its design width (a larger
  // system font), it grows to the left instead of running under the box.
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label2->FitToText();

  cmdGetProcesses = new CommandButton(QStringLiteral("Get &Processes"), this);
  cmdGetProcesses->setObjectName(QStringLiteral("cmdGetProcesses"));
  PlaceAt(cmdGetProcesses, layout::kCmdGetProcesses);

  ListView = new ListViewControl(this);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setAccessibleName(QStringLiteral("Processes"));
  ListView->setAccessibleDescription(QStringLiteral("The running processes, one row each"));
  ForgetCurrentItemWhenHidden(ListView);
  PlaceAt(ListView, layout::kListView);
  processes_ = std::make_unique<ProcessList>(*this);

  // Labels take no focus; the rest follows the tab order.
  QWidget::setTabOrder(List1, cmdExit);
  QWidget::setTabOrder(cmdExit, cmdCheckDiskQuery);
  QWidget::setTabOrder(cmdCheckDiskQuery, cmdCheckDiskEnum);
  QWidget::setTabOrder(cmdCheckDiskEnum, txtMinSize);
  QWidget::setTabOrder(txtMinSize, cmdGetProcesses);
  QWidget::setTabOrder(cmdGetProcesses, ListView);

  // No default button. Esc is the cancel key: it clicks "Exit" (and, like a click, does nothing
  // while the window is disabled).
  for (QPushButton* button : {cmdExit, cmdCheckDiskQuery, cmdCheckDiskEnum, cmdGetProcesses}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  cancel->setContext(Qt::WindowShortcut);
  connect(cancel, &QShortcut::activated, cmdExit, &QPushButton::click);
  // F5 clicks the report button clicked last (before any, it does nothing).
  auto* repeat = new QShortcut(QKeySequence(Qt::Key_F5), this);
  repeat->setContext(Qt::WindowShortcut);
  connect(repeat, &QShortcut::activated, this, [this] {
    if (QPushButton* last = lastReportButton_.data()) last->click();
  });

  connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
  for (const auto& report : {std::pair{cmdGetProcesses, &frmLumbrel::cmdGetProcesses_Click},
                             std::pair{cmdCheckDiskEnum, &frmLumbrel::cmdCheckDiskEnum_Click},
                             std::pair{cmdCheckDiskQuery, &frmLumbrel::cmdCheckDiskQuery_Click}}) {
    QPushButton* const button = report.first;
    void (frmLumbrel::*const handler)() = report.second;
    button->setToolTip(kRepeatHint);
    connect(button, &QPushButton::clicked, this, [this, button, handler] { RunReport(button, handler); });
  }

  List1->setFocus(Qt::OtherFocusReason);
}

void frmLumbrel::RunReport(QPushButton* button, void (frmLumbrel::*handler)()) {
  // A report waiting for figures runs the window's events; nothing may start another meanwhile
  // (the disabled window drops clicks and keys; this holds for every other route too).
  if (waitingForFigures_ > 0) return;
  lastReportButton_ = button;
  focusAtRequest_ = focusWidget();
  (this->*handler)();
  focusAtRequest_.clear();
}

void frmLumbrel::cmdExit_Click() {
  if (waitingForFigures_ > 0) return;  // as for a report: Exit cannot start while one waits
  NoTrap([this] {
    if (m_objServices) m_objServices.reset();
    if (m_evtServicesSink) m_evtServicesSink.reset();
    close();
  });
}

void frmLumbrel::Form_Load() {
  WholeBodyTrap(
      [this] {
        Label1->setText(QStringLiteral("Select a button below:"));
        List1->setVisible(true);
        ListView->setVisible(false);
        txtMinSize->setText(QStringLiteral("500"));
        ReadMinSize();  // the threshold reading that every disk check repeats
        if (!locator_) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        m_objServices = locator_->Connect(QStringLiteral("winmgmts:"));
        m_objServices->Security_().SetImpersonationLevel(3);
      },
      [] { MsgBox(QStringLiteral("An error has ocurred loading the form: ") + Err().Description); });
}

void frmLumbrel::cmdGetProcesses_Click() { processes_->GetProcesses(); }

void frmLumbrel::cmdCheckDiskEnum_Click() { disks_.CheckDiskEnum(); }

void frmLumbrel::cmdCheckDiskQuery_Click() { disks_.CheckDiskQuery(); }

void frmLumbrel::m_evtServicesSink_OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject,
                                               const Variant& objWbemAsyncContext) {
  processes_->OnCompleted(iHResult, objWbemErrorObject, objWbemAsyncContext);
}

void frmLumbrel::m_evtServicesSink_OnObjectReady(const wbem::SWbemObjectPtr& Process,
                                                 const Variant& objWbemAsyncContext) {
  processes_->OnObjectReady(Process, objWbemAsyncContext);
}

void frmLumbrel::mnuEndProcess_Click() { processes_->EndProcess(); }

void frmLumbrel::mnuKillProcess_Click() { processes_->KillProcess(); }

void frmLumbrel::ReadMinSize() { disks_.ReadMinSize(); }

void frmLumbrel::ShowDiskHeading() { disks_.ShowDiskHeading(); }

QListWidget& frmLumbrel::ReportLines() { return *List1; }

ListViewControl& frmLumbrel::ProcessView() { return *ListView; }

void frmLumbrel::SetHeading(const QString& text) { Label1->setText(text); }

QString frmLumbrel::MinSizeText() const { return txtMinSize->text(); }

wbem::ServiceLocator* frmLumbrel::Locator() const { return locator_.get(); }

ReportState& frmLumbrel::State() { return *this; }

void frmLumbrel::Form_Resize() {
  StatementSkipping skipping;
  skipping.Statement([this] { SetWidth(List1, OuterWidth() - layout::kListsWidthMargin); });
  skipping.Statement([this] { SetLeft(List1, layout::kListsLeft); });
  skipping.Statement([this] { SetHeight(List1, OuterHeight() - layout::kListsHeightMargin); });
  skipping.Statement([this] { SetWidth(ListView, OuterWidth() - layout::kListsWidthMargin); });
  skipping.Statement([this] { SetLeft(ListView, layout::kListsLeft); });
  skipping.Statement([this] { SetHeight(ListView, OuterHeight() - layout::kListsHeightMargin); });
  skipping.Statement([this] { SetTop(cmdCheckDiskEnum, OuterHeight() - layout::kButtonsTopFromBottom); });
  skipping.Statement([this] { SetTop(cmdCheckDiskQuery, OuterHeight() - layout::kButtonsTopFromBottom); });
  skipping.Statement([this] { SetTop(cmdGetProcesses, OuterHeight() - layout::kButtonsTopFromBottom); });
  skipping.Statement([this] { SetTop(cmdExit, OuterHeight() - layout::kButtonsTopFromBottom); });
}

void frmLumbrel::EnterBusyState() {
  // Where the focus was when the report was asked for: the report may have hidden that list since.
  if (isEnabled()) focusBeforeBusy_ = focusAtRequest_ ? focusAtRequest_.data() : focusWidget();
  SetMousePointer(this, pointer::Hourglass);
  SetScreenMousePointer(pointer::Hourglass);
  setEnabled(false);
}

void frmLumbrel::LeaveBusyState() {
  SetMousePointer(this, pointer::Default);
  SetScreenMousePointer(pointer::Default);
  setEnabled(true);
  // Disabling took the keyboard focus away; give it back where it was, if that control can still
  // take it (a list the report has hidden cannot), else to the report's button, so that the focus
  // is never lost and the next Tab goes on from there.
  QWidget* previous = focusBeforeBusy_.data();
  focusBeforeBusy_.clear();
  if (focusWidget() != nullptr) return;
  for (QWidget* control : {previous, static_cast<QWidget*>(lastReportButton_.data())}) {
    if (CanTakeFocus(control, this)) {
      control->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  focusNextChild();
}

float frmLumbrel::OuterWidth() const { return PixelsToTwipsX(frameGeometry().width(), this); }

float frmLumbrel::OuterHeight() const { return PixelsToTwipsY(frameGeometry().height(), this); }

void frmLumbrel::RunResizeHandler() {
  lastFrameSize_ = frameGeometry().size();
  Form_Resize();
}

QMargins frmLumbrel::FrameMargins() const {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

void frmLumbrel::FollowFrame() {
  if (!isVisible()) return;
  if (placedOnScreen_ && !placedWithFrame_ && FrameMargins() != placedWithMargins_) {
    // Once only: a later change of the frame (another theme, the user's own moves) is not the
    // start position's.
    placedWithFrame_ = true;
    FitOnScreen(this);
  }
  if (frameGeometry().size() != lastFrameSize_) RunResizeHandler();
}

void frmLumbrel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RunResizeHandler();
}

// Under a window manager the frame arrives after the first showing, with a move but no resize
// (or, with some managers, with no event for the widget at all: see eventFilter). The outer size
// changed, so the controls follow again.
void frmLumbrel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FollowFrame();
}

void frmLumbrel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The start position, where the screen is too small for it (a large scale), moves onto it.
  if (!placedOnScreen_) {
    placedOnScreen_ = true;
    FitOnScreen(this);
    placedWithMargins_ = FrameMargins();
  }
  if (QWindow* handle = windowHandle(); handle != nullptr && handle != watchedHandle_) {
    handle->installEventFilter(this);
    watchedHandle_ = handle;
  }
  FollowFrame();
}

bool frmLumbrel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedHandle_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Expose:
        FollowFrame();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// What a wait shares with the wake-up that ends it.
struct Waiting {
  bool ready = false;
  QPointer<QEventLoop> loop;

  void Wake() {
    ready = true;
    if (loop) loop->quit();
  }
};

}  // namespace

void frmLumbrel::RunEventsUntil(const bool& ready, QEventLoop& loop) {
  ++waitingForFigures_;
  // Not ExcludeUserInputEvents, which would deliver the input afterwards: the disabled window
  // drops it. Should the loop end early (the application quitting ends every loop at once), the
  // events still run until the wake-up, which is bounded by the drives' deadline.
  if (!ready) loop.exec();
  while (!ready) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  --waitingForFigures_;
}

void frmLumbrel::WaitForFigures(wbem::SWbemServices& services, const wbem::SWbemObjectSetPtr& set) {
  auto waiting = std::make_shared<Waiting>();
  QEventLoop loop;
  waiting->loop = &loop;
  services.NotifyWhenRead(set, [waiting] { waiting->Wake(); });
  RunEventsUntil(waiting->ready, loop);
}

void frmLumbrel::RunWhileWaiting(const std::function<void()>& call) {
  const std::shared_ptr<EventDispatcher> dispatcher = locator_ ? locator_->dispatcher() : nullptr;
  if (!dispatcher) {
    call();
    return;
  }
  auto waiting = std::make_shared<Waiting>();
  QEventLoop loop;
  waiting->loop = &loop;
  // The thread's end is told as a wake-up, made ready here, so that telling it cannot fail. It
  // reaches the dispatcher before this returns: this waits for it, and the window holds the
  // dispatcher for that long.
  auto ended = std::make_shared<PreparedEvent>([waiting] { waiting->Wake(); });
  std::exception_ptr failure;
  os::StartedThread thread = os::ThreadStarter().Begin([&call, &failure, ended, raw = dispatcher.get()](std::stop_token) {
    try {
      call();
    } catch (...) {
      failure = std::current_exception();
    }
    raw->WakeUp(*ended);
  });
  if (!thread) {
    call();  // no thread to be had: here, as before
    return;
  }
  thread.thread.detach();  // it ends with the wake-up; nothing joins it
  RunEventsUntil(waiting->ready, loop);
  if (failure) std::rethrow_exception(failure);
}

void frmLumbrel::CloseAsAsked() {
  RemoveIdleListener(std::exchange(deferredClose_, 0));
  close();
}

void frmLumbrel::closeEvent(QCloseEvent* event) {
  // A handler that waits for figures is still on the stack: the window closes once it has
  // returned, as the handler gate says when the last handler ends.
  if (waitingForFigures_ > 0) {
    event->ignore();
    if (deferredClose_ == 0) {
      const QPointer<frmLumbrel> window(this);
      deferredClose_ = AddIdleListener([window] {
        if (frmLumbrel* const w = window.data(); w != nullptr && w->waitingForFigures_ == 0) w->CloseAsAsked();
      });
    }
    return;
  }
  // Closing, by Exit or by the close box, also in the middle of a listing: the sink goes now, so
  // its call stops and nothing more arrives for a closed window; so do the calls of the list's
  // menu entries still running. The rest of the window-level
  // state goes with the window object.
  const bool busy = !isEnabled();
  m_evtServicesSink.reset();
  processes_->StopUpdates();
  processes_->ReleaseCalls();
  if (busy) SetScreenMousePointer(pointer::Default);
  event->accept();
}

}  // namespace kestrow
