#pragma once
// "Open &Files" for one process: the service reads the process's descriptors on its worker
// (Win32_Process.OpenFiles through ExecMethodAsync) while the window goes on; the answer opens a
// window listing them, a failure comes in the window's failure box, and an answer that has not
// come by the deadline is given up and said to be so. Nothing on the window's thread waits.

#include "management/object_model/swbem_sink.h"
#include "management/service/swbem_services.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QWidget;

namespace kestrow {

class OpenFilesRequest final : public QObject {
  Q_OBJECT

 public:
  // How long the service may take to read a process's descriptors.
  static constexpr std::chrono::milliseconds kDeadline{10'000};

  // Asks `services` for the open files of the process `handle` that started at `startTime` (as its
  // row was listed, "" when not known) and is called `name`; the list's window is owned by `owner`
  // (the main window). Deletes itself once it has shown the answer, the failure or the timeout; deleted
  // before (with its parent), it shows nothing and the service's answer is dropped. Raises when
  // the call cannot be started (then nothing is pending).
  OpenFilesRequest(const wbem::SWbemServicesPtr& services, QString name, QString handle, QString startTime,
                   QWidget* owner, QObject* parent);
  ~OpenFilesRequest() override;

 private:
  void OnObjectReady(const wbem::SWbemObjectPtr& outParams);
  void OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject);
  void OnDeadline();
  void Finish();

  QString name_;
  QString handle_;
  QString startTime_;
  QPointer<QWidget> owner_;
  wbem::SWbemSinkPtr sink_;
  wbem::SWbemObjectPtr outParams_;
  QTimer deadline_;
};

// The list window's title: Open files of "NAME" (PID N).
QString OpenFilesTitle(const QString& name, const QString& handle);

}  // namespace kestrow
