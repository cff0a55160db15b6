// "&Properties" on the process list: a window of every property of the selected row's process, in
// the class's order, as the window shows such values elsewhere. The process is read by the
// service's worker (GetAsync), all of it, so the window's thread reads nothing of the machine; it
// is held by a pidfd from before the read, so once it has ended the window's title says so, and
// the window keeps what it showed.
//
// A process that has ended before it could be read, or whose PID now names another process, is
// reported in the failure box and opens no window.

#include "app/controls/detail_window.h"
#include "app/controls/message_box.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/linux/pidfd.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/process_descriptor.h"
#include "management/object_model/result_codes.h"
#include "reports/process_exit_watch.h"
#include "reports/process_list.h"

#include <QDateTime>
#include <QPointer>

#include <array>
#include <memory>

namespace kestrow {
namespace {

// How a property's value is shown, where it is not by its type alone.
enum class Shown {
  Pid,        // as the PID column shows a PID
  Kilobytes,  // bytes, as the Working Set column shows them: "1.5 K"
  Date,       // a management date and time, as local date and time "2027-01-04 08:15:02"
};

struct ShownProperty {
  const char16_t* name;
  Shown shown;
};

constexpr std::array<ShownProperty, 8> kShownProperties{{
    {u"Handle", Shown::Pid},
    {u"ProcessId", Shown::Pid},
    {u"ParentProcessId", Shown::Pid},
    {u"SessionId", Shown::Pid},
    {u"WorkingSetSize", Shown::Kilobytes},
    {u"PeakWorkingSetSize", Shown::Kilobytes},
    {u"VirtualSize", Shown::Kilobytes},
    {u"CreationDate", Shown::Date},
}};

QString DateText(const QString& cim) {
  const QDateTime local = QDateTime::fromString(cim.left(14), QStringLiteral("yyyyMMddHHmmss"));
  return local.isValid() ? local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : cim;
}

// A value as the window shows it; "" for Null.
QString ValueText(const wbem::PropertyDef& property, const Variant& value) {
  if (value.isNull() || value.isEmpty()) return QString();
  for (const ShownProperty& shown : kShownProperties) {
    if (property.name.compare(QStringView(shown.name), Qt::CaseInsensitive) != 0) continue;
    switch (shown.shown) {
      case Shown::Pid: return DigitStringToText(ToText(value));
      case Shown::Kilobytes: return DoubleToText(Divide(value, Variant(std::int16_t{1024}))) + QStringLiteral(" K");
      case Shown::Date: return DateText(ToText(value));
    }
  }
  switch (property.type) {
    case wbem::CimType::Int32: return LongToText(ToLong(value));
    case wbem::CimType::Counter64: return DigitStringToText(ToText(value));
    case wbem::CimType::Real64: return DoubleToText(ToDouble(value));
    case wbem::CimType::Object: return QString();
    case wbem::CimType::Text:
    case wbem::CimType::Boolean: break;
  }
  return ToText(value);
}

// One request for a process's properties: its sink and the process held while it is read. Goes
// once the call has completed, or with the list.
class PropertiesRequest final : public QObject {
 public:
  PropertiesRequest(ReportWindow& window, QString name, ProcessList::TaggedProcess process, QObject* parent)
      : QObject(parent), window_(window), name_(std::move(name)), process_(std::move(process)) {}

  void Start(const wbem::SWbemServicesPtr& services) {
    // Held before it is read: if the object read has the row's start time, this is that process.
    os::UniqueFd held = os::OpenProcess(static_cast<pid_t>(process_.handle.toInt()));
    if (held) descriptor_ = std::make_shared<wbem::ProcessDescriptor>(std::move(held));
    sink_ = std::make_shared<wbem::SWbemSink>();
    sink_->OnObjectReady = [this](const wbem::SWbemObjectPtr& object, const Variant&) { Show(object); };
    sink_->OnCompleted = [this](std::int32_t result, const wbem::SWbemObjectPtr& error, const Variant&) {
      Completed(result, error);
    };
    services->GetAsync(sink_, wbem::FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"),
                                                     process_.handle));
  }

 private:
  QString Title() const {
    return QStringLiteral("Properties of \"%1\" (PID %2)").arg(name_, DigitStringToText(process_.handle));
  }

  void Show(const wbem::SWbemObjectPtr& process) {
    WholeBodyTrap(
        [this, &process] {
          if (!process) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
          const Variant start = process->Get(QStringLiteral("StartTime"));
          if (process_.startTime.isEmpty() || start.isNull() || ToText(start) != process_.startTime) {
            Raise(wbem::E_NOT_FOUND, QStringLiteral("Not found: process %1 has ended, and its PID now belongs to "
                                                    "another process")
                                         .arg(process_.handle));
          }
          std::vector<QStringList> rows;
          const std::vector<wbem::PropertyDef>& properties = process->schema().properties();
          for (int i = 0; i < static_cast<int>(properties.size()); ++i) {
            if (!process->HasAt(i)) continue;
            const wbem::PropertyDef& property = properties[static_cast<std::size_t>(i)];
            rows.push_back({property.name, ValueText(property, process->GetAt(i))});
          }
          auto* detail = new DetailWindow(Title(), {QStringLiteral("Property"), QStringLiteral("Value")},
                                          window_.ProcessView().window());
          detail->SetRows(rows);
          if (descriptor_ && window_.Locator() != nullptr) {
            const QString ended = Title() + QStringLiteral(", which has ended");
            // The news comes through the dispatcher, when no handler runs; the window may have
            // been closed by then.
            const QPointer<DetailWindow> shown(detail);
            new ProcessExitWatch(std::move(descriptor_), window_.Locator()->dispatcher(),
                                 [shown, ended] {
                                   if (DetailWindow* const alive = shown.data()) alive->SetTitle(ended);
                                 },
                                 detail);
          }
          detail->show();
        },
        [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
  }

  void Completed(std::int32_t result, const wbem::SWbemObjectPtr& error) {
    if (result != 0) MsgBox(ListingFailureText(result, DescribeFailure(result, error)));
    deleteLater();
  }

  ReportWindow& window_;
  QString name_;
  ProcessList::TaggedProcess process_;
  std::shared_ptr<wbem::ProcessDescriptor> descriptor_;
  wbem::SWbemSinkPtr sink_;
};

}  // namespace

void ProcessList::ShowProperties() {
  WholeBodyTrap(
      [this] {
        const std::optional<ListItem> row = SelectedRow();
        if (!row) return;
        const wbem::SWbemServicesPtr services = window_.State().m_objServices;
        if (!services) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        auto* request = new PropertiesRequest(window_, row->Text(), FromRowTag(row->Tag()), this);
        try {
          request->Start(services);
        } catch (...) {
          delete request;
          throw;
        }
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

}  // namespace kestrow
