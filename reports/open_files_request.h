#pragma once
// "Open &Files" for one process: the service reads the process's descriptors on its worker
// (Win32_Process.OpenFiles, a ProcessMethodCall) while the window goes on; the answer opens a
// window listing them, a failure comes in the window's failure box, and an answer that has not
// come by the deadline is given up and said to be so. Nothing on the window's thread waits.

#include "management/service/swbem_services.h"

#include <QString>

#include <chrono>

class QObject;
class QWidget;

namespace kestrow {

// How long the service may take to read a process's descriptors.
inline constexpr std::chrono::milliseconds kOpenFilesDeadline{10'000};

// Asks `services` for the open files of the process `handle` that started at `startTime` (as its
// row was listed, "" when not known) and is called `name`; the list's window is owned by `owner`
// (the main window). The call is a child of `parent`: deleted with it, it shows nothing and the
// service's answer is dropped. Raises when the call cannot be started (then nothing is pending).
void RequestOpenFiles(const wbem::SWbemServicesPtr& services, const QString& name, const QString& handle,
                      const QString& startTime, QWidget* owner, QObject* parent);

// The list window's title: Open files of "NAME" (PID N).
QString OpenFilesTitle(const QString& name, const QString& handle);

}  // namespace kestrow
