#pragma once
// The window-level state: the connections, the listing's sink and the disk checks' threshold,
// which the window's load and Exit and the reports all use. The window holds it for its whole
// life; a report reaches it through its ReportWindow.

#include "management/service/swbem_services.h"
#include "management/object_model/swbem_sink.h"

namespace kestrow {

struct ReportState {
  // The connection made when the window loads, for the disk checks and for ending a process.
  wbem::SWbemServicesPtr m_objServices;
  // The process listing's own connection.
  wbem::SWbemServicesPtr m_objServicesAsync;
  // The threshold of the latest disk check, in bytes and in megabytes (as typed).
  double m_dblMinBytes = 0;
  double m_dblMinMeg = 0;
  // The process listing's sink. Its events reach the list only while this holds that very sink:
  // replacing or emptying it cuts the connection.
  wbem::SWbemSinkPtr m_evtServicesSink;
};

}  // namespace kestrow
