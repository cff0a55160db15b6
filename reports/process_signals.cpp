// "Stop Process", "Continue Process" and the "Send Signal" submenu on the process list: the
// selected row's process, asked for by its PID and the start time it was listed with, sent a
// signal by the management service's worker (Win32_Process.SendSignal), which knows the signals
// by name.
// Those that usually end a process ask first, and the row goes once the process has exited.
//
// A failure is shown in the window's failure box and changes nothing, except that a row whose
// process has ended, or whose PID another process has taken since, goes: it was stale.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "reports/process_list.h"

#include <QAction>
#include <QMenu>

#include <array>

namespace kestrow {

struct SignalEntry {
  const char16_t* text;
  const char16_t* signal;    // the service's name for it
  const char16_t* tip;
  const char16_t* question;  // %1 the process's name, %2 its PID; null: sent without asking
  bool mayEnd;               // the process ends unless it handles the signal: its exit is watched
};

namespace {

constexpr SignalEntry kStop{u"S&top Process", wbem::process_signal::Stop,
                            u"Stops the selected process until it is continued", nullptr, false};
constexpr SignalEntry kContinue{u"C&ontinue Process", wbem::process_signal::Continue,
                                u"Lets the selected process run on after a stop", nullptr, false};

// The "Send Signal" submenu, in its order.
constexpr std::array<SignalEntry, 7> kSendable{{
    {u"&Hangup (SIGHUP)", wbem::process_signal::Hangup,
     u"Tells the selected process that its terminal has gone; many services reread their settings on it",
     u"Send the hangup signal (SIGHUP) to the process \"%1\" (PID %2)? A program that does not handle it ends.", true},
    {u"&Interrupt (SIGINT)", wbem::process_signal::Interrupt,
     u"Interrupts the selected process, as Ctrl+C in its terminal does",
     u"Interrupt the process \"%1\" (PID %2) (SIGINT)? It usually ends.", true},
    {u"&Quit (SIGQUIT)", wbem::process_signal::Quit, u"Tells the selected process to quit and leave a core dump",
     u"Quit the process \"%1\" (PID %2) (SIGQUIT)? It usually ends and may leave a core dump.", true},
    {u"User &1 (SIGUSR1)", wbem::process_signal::User1,
     u"Sends the selected process the first signal whose meaning the program chooses", nullptr, true},
    {u"User &2 (SIGUSR2)", wbem::process_signal::User2,
     u"Sends the selected process the second signal whose meaning the program chooses", nullptr, true},
    {u"&Terminate (SIGTERM)", wbem::process_signal::Terminate, u"Asks the selected process to end",
     u"End the process \"%1\" (PID %2)?", true},
    {u"&Kill (SIGKILL)", wbem::process_signal::Kill, u"Ends the selected process at once",
     u"Kill the process \"%1\" (PID %2)? It ends at once, without a chance to save its work.", true},
}};

void SetTip(QAction* action, const QString& tip) {
  action->setToolTip(tip);
  action->setStatusTip(tip);
  action->setWhatsThis(tip);
}

}  // namespace

void ProcessList::AddSignalActions() {
  AddRowAction(QString::fromUtf16(kStop.text), QKeySequence(), QString::fromUtf16(kStop.tip),
               &ProcessList::StopProcess);
  AddRowAction(QString::fromUtf16(kContinue.text), QKeySequence(), QString::fromUtf16(kContinue.tip),
               &ProcessList::ContinueProcess);

  // One submenu for the list's whole life, as the context menu itself is: a screen reader
  // resolves a menu's items through the menu it first saw them in.
  ListViewControl& view = window_.ProcessView();
  auto* submenu = new QMenu(QStringLiteral("Send &Signal"), &view);
  submenu->setAccessibleName(QStringLiteral("Send Signal"));
  QAction* opener = submenu->menuAction();
  SetTip(opener, QStringLiteral("Sends the selected process a signal of your choice"));
  for (const SignalEntry& entry : kSendable) {
    QAction* action = submenu->addAction(QString::fromUtf16(entry.text));
    SetTip(action, QString::fromUtf16(entry.tip));
    connect(action, &QAction::triggered, this, [this, &entry] { SignalSelectedProcess(entry); });
    rowActions_.push_back(action);
  }
  view.addAction(opener);
  rowActions_.push_back(opener);
  FollowSelection();
}

void ProcessList::StopProcess() { SignalSelectedProcess(kStop); }

void ProcessList::ContinueProcess() { SignalSelectedProcess(kContinue); }

void ProcessList::SignalSelectedProcess(const SignalEntry& entry) {
  WholeBodyTrap(
      [this, &entry] {
        // 1. The selected row, read before any question: rows may go while the box is up.
        const std::optional<ListItem> row = SelectedRow();
        if (!row) return;
        const QString tag = row->Tag();
        const TaggedProcess process = FromRowTag(tag);

        // 2. Ask where the signal usually ends the process; Cancel changes nothing.
        if (entry.question != nullptr &&
            !ConfirmBox(QString::fromUtf16(entry.question).arg(row->Text(), DigitStringToText(process.handle)))) {
          return;
        }

        // 3. The service signals exactly that process, or says why not; a signal that may end it
        // takes its row once it has exited.
        const wbem::SWbemObjectPtr in =
            wbem::SWbemObject::Builder(wbem::ProcessSendSignalInSchema())
                .Set(QStringLiteral("Signal"), Variant(QString::fromUtf16(entry.signal)))
                .Set(QStringLiteral("StartTime"),
                     process.startTime.isEmpty() ? Variant::null() : Variant(process.startTime))
                .Build();
        CallOnProcess(tag, QStringLiteral("SendSignal"), in, entry.mayEnd);
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

}  // namespace kestrow
