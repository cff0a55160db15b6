// ExecMethodAsync: a method run on a worker, its out-parameters and its completion raised on the
// dispatching thread; a failing method completes with its code and says why; a path that names
// no instance is refused at once; a released sink hears nothing.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/result_codes.h"
#include "management/object_model/swbem_object_set.h"
#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/error_of.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <memory>
#include <thread>

namespace kestrow::wbem {
namespace {

// Process 100 of this tree started at tick 1000 and holds eight descriptors.
const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc-open-files");

// The thread and the out-parameters are written only when an object arrives, so after a failed
// method they keep their default values.
struct Heard {
  QStringList events;
  std::thread::id thread;
  SWbemObjectPtr out;
  SWbemObjectPtr errorObject;
};

// The handlers hold the recorder by reference, so it must outlive every delivery to the sink.
void Listen(SWbemSink& sink, Heard& heard) {
  sink.OnObjectReady = [&](const SWbemObjectPtr& object, const Variant&) {
    heard.thread = std::this_thread::get_id();
    heard.out = object;
    heard.events << QStringLiteral("out");
  };
  sink.OnCompleted = [&](std::int32_t code, const SWbemObjectPtr& errorObject, const Variant&) {
    heard.errorObject = errorObject;
    heard.events << QStringLiteral("completed %1").arg(code);
  };
}

class MethodAsyncTest : public ::testing::Test {
 protected:
  // Registers the real process provider as the only one, reading the fixture tree instead of the
  // live /proc, so process IDs, start ticks and open files are the same on every machine. Paths of
  // other classes find no provider here.
  MethodAsyncTest() {
    auto registry = std::make_shared<ProviderRegistry>();
    ProcessProviderSettings settings;
    settings.procRoot = kRoot;
    registry->Add(MakeProcessProvider(settings));
    services = std::make_shared<SWbemServices>(registry, dispatcher);
  }

  // Builds the in-parameters of OpenFiles. The start time tells a process from a later one with
  // the same ID: "1000" matches process 100 of the fixture, "999" does not.
  SWbemObjectPtr Listed(const char* startTime) const {
    return SWbemObject::Builder(ProcessOpenFilesInSchema())
        .Set(QStringLiteral("StartTime"), QString::fromUtf8(startTime))
        .Build();
  }

  // Handle is the key that makes the path name one instance; a bare class name is refused, as a
  // test below shows.
  static QString PathOf(const char* handle) {
    return FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), QString::fromUtf8(handle));
  }

  // Initialized before the constructor body runs, which passes it to the services.
  std::shared_ptr<testing::ManualDispatcher> dispatcher = std::make_shared<testing::ManualDispatcher>();
  SWbemServicesPtr services;
};

TEST_F(MethodAsyncTest, TheOutParametersThenTheCompletionOnTheDispatchingThread) {
  auto sink = std::make_shared<SWbemSink>();
  Heard heard;
  Listen(*sink, heard);
  services->ExecMethodAsync(sink, PathOf("100"), QStringLiteral("OpenFiles"), Listed("1000"));
  // The object with the out-parameters and the completion are two posts.
  ASSERT_TRUE(dispatcher->WaitForPosted(2));
  dispatcher->RunPending();
  EXPECT_EQ(heard.events, (QStringList{QStringLiteral("out"), QStringLiteral("completed 0")}));
  EXPECT_EQ(heard.thread, std::this_thread::get_id());
  ASSERT_TRUE(heard.out);
  // The cast gives null if Files holds some other kind of object, and the assertion below then
  // stops the test before Count is called.
  const auto files = std::dynamic_pointer_cast<SWbemObjectSet>(heard.out->Get(QStringLiteral("Files")).object());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->Count(), 8);
  EXPECT_EQ(heard.errorObject, nullptr);
}

TEST_F(MethodAsyncTest, AFailingMethodCompletesWithItsCodeAndSaysWhy) {
  auto sink = std::make_shared<SWbemSink>();
  Heard heard;
  Listen(*sink, heard);
  // Process 100 exists but started at tick 1000, so asking for the one from tick 999 means a
  // process that has ended.
  services->ExecMethodAsync(sink, PathOf("100"), QStringLiteral("OpenFiles"), Listed("999"));
  // A failing method posts its completion alone, with no object before it.
  ASSERT_TRUE(dispatcher->WaitForPosted(1));
  dispatcher->RunPending();
  EXPECT_EQ(heard.events, QStringList{QStringLiteral("completed %1").arg(E_NOT_FOUND)});
  ASSERT_TRUE(heard.errorObject);
  EXPECT_EQ(heard.errorObject->Get(QStringLiteral("Description")).text(),
            QStringLiteral("Not found: process 100 has ended, and its PID now belongs to another process"));
  // The error object also names the call that failed, for handlers that serve several operations.
  EXPECT_EQ(heard.errorObject->Get(QStringLiteral("Operation")).text(), QStringLiteral("ExecMethodAsync"));
}

TEST_F(MethodAsyncTest, AMethodTheClassLacksCompletesAsInvalid) {
  auto sink = std::make_shared<SWbemSink>();
  Heard heard;
  Listen(*sink, heard);
  // An unknown method is reported through the sink, whereas a bad path or an unknown class is
  // thrown from the call. The missing in-parameters do not matter, since the completion reports
  // the method as invalid.
  services->ExecMethodAsync(sink, PathOf("100"), QStringLiteral("Suspend"), nullptr);
  ASSERT_TRUE(dispatcher->WaitForPosted(1));
  dispatcher->RunPending();
  EXPECT_EQ(heard.events, QStringList{QStringLiteral("completed %1").arg(E_INVALID_METHOD)});
}

// Three refusals, each thrown to the caller: a path without a key, a class that has no provider
// here, and a null sink, which could not be told of anything.
TEST_F(MethodAsyncTest, APathThatNamesNoInstanceOrNoSinkIsRefusedAtOnce) {
  auto sink = std::make_shared<SWbemSink>();
  EXPECT_EQ(testing::ErrorOf([&] { services->ExecMethodAsync(sink, QStringLiteral("Win32_Process"), QStringLiteral("OpenFiles")); }),
            E_INVALID_OBJECT_PATH);
  EXPECT_EQ(testing::ErrorOf([&] {
              services->ExecMethodAsync(sink, QStringLiteral("Win32_Thread.Handle=\"1\""), QStringLiteral("OpenFiles"));
            }),
            E_INVALID_CLASS);
  EXPECT_EQ(testing::ErrorOf([&] { services->ExecMethodAsync(nullptr, PathOf("100"), QStringLiteral("OpenFiles")); }),
            E_INVALID_PARAMETER);
  // None of the refused calls left an event behind, so the caller hears of each failure once.
  EXPECT_EQ(dispatcher->PostedTotal(), 0);
}

TEST_F(MethodAsyncTest, AReleasedSinkHearsNothing) {
  auto sink = std::make_shared<SWbemSink>();
  Heard heard;
  Listen(*sink, heard);
  services->ExecMethodAsync(sink, PathOf("100"), QStringLiteral("OpenFiles"), Listed("1000"));
  // The worker may or may not have posted by now. The test holds for either order, since events
  // already queued are dropped as well.
  sink.reset();
  // Once the worker is done, whatever it posted reaches nobody.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (services->AsyncCallsInFlight() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Tells a finished worker from an expired deadline; without it, a worker that was still running
  // would let the test pass.
  EXPECT_EQ(services->AsyncCallsInFlight(), 0u);
  dispatcher->RunPending();
  EXPECT_TRUE(heard.events.isEmpty());
}

}  // namespace
}  // namespace kestrow::wbem
