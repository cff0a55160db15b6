/*
 * Describes the properties and the key of each class and of each method's parameters. A schema is
 * built by the first call of its function and handed out as a shared pointer, so later calls give
 * the same object. A property's place in its list is the index that ClassSchema::indexOf returns
 * and that SWbemObject uses for its slots, so inserting or moving an entry shifts the indices
 * behind it. Code that holds such an index has to be changed along with the list.
 */
#include "management/object_model/cim_classes.h"

namespace kestrow::wbem {

// Each schema is made once and never destroyed: threads that have been let go (a drive read, a
// listing released at exit) may still build objects of it while the program ends.

ClassSchemaPtr LogicalDiskSchema() {
  // The static is a reference, which has no destructor to run at exit, so the shared pointer on
  // the heap keeps its count and the schema lives on. The language lets one thread run the
  // initialiser while others wait, so first calls at the same moment still build one schema. The
  // key must be spelled as a property in the list: ClassProvider::Refresh files instances under
  // its value, and with an unlisted key they would all share one entry.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("Win32_LogicalDisk"), QStringLiteral("DeviceID"),
      std::vector<PropertyDef>{
          {QStringLiteral("DeviceID"), CimType::Text},
          {QStringLiteral("Name"), CimType::Text},
          {QStringLiteral("Caption"), CimType::Text},
          {QStringLiteral("DriveType"), CimType::Int32},
          {QStringLiteral("FileSystem"), CimType::Text},
          {QStringLiteral("FreeSpace"), CimType::Counter64},
          {QStringLiteral("Size"), CimType::Counter64},
          {QStringLiteral("VolumeName"), CimType::Text},
      }));
  return schema;
}

ClassSchemaPtr ProcessSchema() {
  // The PID stands here twice: as text in Handle, which serves as the key, and as a number in
  // ProcessId. A LazySource is handed the position in this list, for example 5 for CommandLine and
  // 20 for StartTime, so the order matters to whatever reads by index.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("Win32_Process"), QStringLiteral("Handle"),
      std::vector<PropertyDef>{
          {QStringLiteral("Handle"), CimType::Text},
          {QStringLiteral("ProcessId"), CimType::Int32},
          {QStringLiteral("ParentProcessId"), CimType::Int32},
          {QStringLiteral("Name"), CimType::Text},
          {QStringLiteral("Caption"), CimType::Text},
          {QStringLiteral("CommandLine"), CimType::Text},
          {QStringLiteral("ExecutablePath"), CimType::Text},
          {QStringLiteral("UserName"), CimType::Text},
          {QStringLiteral("Status"), CimType::Text},
          {QStringLiteral("Priority"), CimType::Int32},
          {QStringLiteral("SessionId"), CimType::Int32},
          {QStringLiteral("CreationDate"), CimType::Text},
          {QStringLiteral("WorkingSetSize"), CimType::Counter64},
          {QStringLiteral("PeakWorkingSetSize"), CimType::Counter64},
          {QStringLiteral("VirtualSize"), CimType::Counter64},
          {QStringLiteral("PageFaults"), CimType::Int32},
          {QStringLiteral("ThreadCount"), CimType::Int32},
          {QStringLiteral("HandleCount"), CimType::Int32},
          {QStringLiteral("KernelModeTime"), CimType::Counter64},
          {QStringLiteral("UserModeTime"), CimType::Counter64},
          {QStringLiteral("StartTime"), CimType::Counter64},
          {QStringLiteral("KernelThread"), CimType::Boolean},
      }));
  return schema;
}

ClassSchemaPtr ProcessTerminateInSchema() {
  // A parameter set is not an instance to be looked up, so no key is named. StartTime has the same
  // type as in ProcessSchema, so a listed value can be passed back unchanged.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("Signal"), CimType::Int32},
          {QStringLiteral("StartTime"), CimType::Counter64},
      }));
  return schema;
}

ClassSchemaPtr ProcessTerminateOutSchema() {
  // ProcessDescriptor is an object reference, since the descriptor has to stay open for as long as
  // the caller holds it. SendSignal answers with this schema too, so a change here alters both
  // methods.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("ReturnValue"), CimType::Int32},
          {QStringLiteral("ProcessDescriptor"), CimType::Object},
      }));
  return schema;
}

ClassSchemaPtr ProcessSendSignalInSchema() {
  // Signal is a name here but a number in Terminate's parameters, so the two input schemas cannot
  // stand in for each other.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("Signal"), CimType::Text},
          {QStringLiteral("StartTime"), CimType::Counter64},
      }));
  return schema;
}

ClassSchemaPtr ProcessOpenFilesInSchema() {
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("StartTime"), CimType::Counter64},
      }));
  return schema;
}

ClassSchemaPtr ProcessOpenFilesOutSchema() {
  // Files holds a whole set of OpenFileSchema objects behind one object reference.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("ReturnValue"), CimType::Int32},
          {QStringLiteral("Files"), CimType::Object},
      }));
  return schema;
}

ClassSchemaPtr OpenFileSchema() {
  // A descriptor number is unique only within one process, so this key tells apart the files of
  // one listing but not those of two processes.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("Kestrow_OpenFile"), QStringLiteral("Descriptor"),
      std::vector<PropertyDef>{
          {QStringLiteral("Descriptor"), CimType::Int32},
          {QStringLiteral("Type"), CimType::Text},
          {QStringLiteral("Target"), CimType::Text},
      }));
  return schema;
}

ClassSchemaPtr ProcessSetPriorityInSchema() {
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("Nice"), CimType::Int32},
          {QStringLiteral("StartTime"), CimType::Counter64},
      }));
  return schema;
}

ClassSchemaPtr ProcessSetPriorityOutSchema() {
  // Priority is on another scale than the Nice passed in: outside real-time scheduling, a nice
  // value of 5 comes back as 25, and -20 as 0.
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<ClassSchema>(
      QStringLiteral("__PARAMETERS"), QString(),
      std::vector<PropertyDef>{
          {QStringLiteral("ReturnValue"), CimType::Int32},
          {QStringLiteral("Priority"), CimType::Int32},
      }));
  return schema;
}

}  // namespace kestrow::wbem
