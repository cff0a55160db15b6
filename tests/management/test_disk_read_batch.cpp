// The read batch over the fake mount calls, which hold each drive until the test releases it: what
// a caller is told of each read, how long it waits, which mounts later batches skip, and when the
// batch says that it has settled.
#include "management/providers/disks/drive_reads.h"

#include "management/providers/disks/mount_access.h"
#include "tests/support/fake_mount_calls.h"
#include "tests/support/inline_thread_starter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrow::wbem::disks {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough for anything a loaded machine does in a moment; a wait this long is a failure.
constexpr milliseconds kPatience{20000};
// What a loaded machine may add to a deadline.
constexpr milliseconds kMargin{1500};

// Waits until `done` holds, at most kPatience; whether it does.
template <class Done>
bool Eventually(const Done& done) {
  for (const auto until = Clock::now() + kPatience; Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return done();
}

// One test's drives: each read opens its mount point through the fake calls, as a drive's read does,
// and keeps the space it found. Its own stuck mounts, so that no other test's are seen.
struct Drives {
  std::shared_ptr<testing::FakeMountCalls> calls = std::make_shared<testing::FakeMountCalls>();
  std::shared_ptr<StuckMounts> stuck = std::make_shared<StuckMounts>();
  os::ThreadStarter starter;  // threads of their own

  ~Drives() { calls->Release(); }  // the held reads end, and their threads with them

  // A drive at `path`, with its own mount ID.
  MountKey Add(const std::string& path) {
    const int id = 100 + static_cast<int>(calls->mounts.size());
    calls->mounts[path] = {static_cast<std::uint64_t>(id), false, {}, testing::Figures(100, 50, 40, 4096), ""};
    return Key(path);
  }
  MountKey Key(const std::string& path) const {
    return MountKey{static_cast<int>(*calls->mounts.at(path).mountId), path, 0, 50, "ext4", "/dev/" + path.substr(1)};
  }

  // A read of `key`'s mount point, writing what it found into `found`.
  std::function<void()> ReadOf(const MountKey& key, std::shared_ptr<std::optional<DriveSpace>> found) const {
    return [access = MountAccess(calls), key, found] { *found = ReadMountSpace(access, key.path, key.id).space; };
  }

  struct Batch {
    std::shared_ptr<ReadBatch> batch;
    std::vector<std::shared_ptr<std::optional<DriveSpace>>> found;
    Clock::time_point built;  // the deadline runs from a moment between these two
    Clock::time_point started;
  };
  // A batch of reads of `keys`, in that order.
  Batch Read(const std::vector<MountKey>& keys, milliseconds deadline) const {
    ReadBatchBuilder builder(deadline, starter, stuck);
    Batch b;
    for (const MountKey& key : keys) {
      b.found.push_back(std::make_shared<std::optional<DriveSpace>>());
      builder.Add(key, ReadOf(key, b.found.back()));
    }
    b.built = Clock::now();
    b.batch = builder.Build();
    b.started = Clock::now();
    return b;
  }
};

struct Row {
  const char* id;
  const char* name;
  void (*run)(Drives&);
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

// Runs `wait` and tells how long it took.
template <class Wait>
milliseconds Took(const Wait& wait) {
  const auto start = Clock::now();
  wait();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

const Row kRows[] = {
    {"HeldPastTheDeadline",
     "a read that ends in time is shown; one held past the deadline is not, and holds the caller no longer",
     [](Drives& d) {
       const MountKey healthy = d.Add("/healthy");
       const MountKey held = d.Add("/held");
       d.calls->Hold("/held");
       constexpr milliseconds kDeadline{300};
       auto b = d.Read({held, healthy}, kDeadline);
       ASSERT_TRUE(b.batch);
       EXPECT_TRUE(b.batch->Wait(1));
       ASSERT_TRUE(b.found[1]->has_value());
       EXPECT_EQ((*b.found[1])->available, "163840");
       bool inTime = true;
       EXPECT_LT(Took([&] { inTime = b.batch->Wait(0); }), kDeadline + kMargin);
       EXPECT_FALSE(inTime);
       EXPECT_GE(Clock::now(), b.built + kDeadline);
     }},

    {"ReadsRunTogether",
     "reads run together: as many held at once as a batch has workers, with nobody waiting",
     [](Drives& d) {
       const std::vector<MountKey> keys{d.Add("/a"), d.Add("/b"), d.Add("/c")};
       for (const MountKey& key : keys) d.calls->Hold(key.path);
       auto b = d.Read(keys, kPatience);
       ASSERT_TRUE(b.batch);
       EXPECT_TRUE(Eventually([&] { return d.calls->HeldNow() == 3; })) << d.calls->HeldNow() << " held at once";
     }},

    {"StalledWorkersReplaced",
     "more stuck drives than workers, then a healthy one: stalled workers are replaced, and it is shown",
     [](Drives& d) {
       std::vector<MountKey> keys;
       for (int k = 0; k < 8; ++k) {
         keys.push_back(d.Add("/stuck" + std::to_string(k)));
         d.calls->Hold(keys.back().path);
       }
       keys.push_back(d.Add("/healthy"));
       // Several times the time after which a worker counts as held, but short of what it would
       // take if they were never replaced within the deadline.
       auto b = d.Read(keys, milliseconds(490));
       ASSERT_TRUE(b.batch);
       EXPECT_TRUE(b.batch->Wait(keys.size() - 1));
       EXPECT_TRUE(b.found.back()->has_value());
     }},

    {"RefusedThreadNotAWorker",
     "a refused thread is not counted as a worker: the stalled one is replaced once threads start again",
     [](Drives& d) {
       auto starts = std::make_shared<std::atomic<int>>(0);
       // The first start works, the next eight are refused, the rest work.
       d.starter = testing::CountedThreadStarter([starts](int n) {
         *starts = n;
         return n < 2 || n > 9;
       });
       const MountKey held = d.Add("/held");
       const MountKey healthy = d.Add("/healthy");
       d.calls->Hold("/held");
       auto b = d.Read({held, healthy}, milliseconds(5000));
       ASSERT_TRUE(b.batch);
       EXPECT_TRUE(b.batch->Wait(1));
       EXPECT_GE(starts->load(), 10);
     }},

    {"CallerWokenAtTheEnd",
     "the caller is woken when its read ends, not at its next look",
     [](Drives& d) {
       const MountKey key = d.Add("/drive");
       // Held throughout, so that the batch has not settled when the read waited for ends.
       const MountKey other = d.Add("/other");
       d.calls->Hold(other.path);
       std::vector<milliseconds::rep> latencies;
       for (int k = 0; k < 21; ++k) {
         d.calls->Hold(key.path);
         auto b = d.Read({key, other}, kPatience);
         ASSERT_TRUE(b.batch);
         ASSERT_TRUE(Eventually([&] { return d.calls->HeldOpens(key.path) == k + 1; }));
         std::atomic<bool> waiting{false};
         Clock::time_point released;
         std::thread releaser([&] {
           while (!waiting.load()) std::this_thread::yield();
           std::this_thread::sleep_for(milliseconds(5));  // into the caller's wait
           released = Clock::now();
           d.calls->Release(key.path);
         });
         waiting = true;
         EXPECT_TRUE(b.batch->Wait(0));
         const auto returned = Clock::now();
         releaser.join();
         latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(returned - released).count());
       }
       std::sort(latencies.begin(), latencies.end());
       // Looking every now and then instead would give what is left of the look's interval (50 ms)
       // after the 5 ms: about 45 ms.
       EXPECT_LT(latencies[latencies.size() / 2], 20000) << "median µs from the read's end to the caller's";
     }},

    {"EndedJustAfterTheDeadline",
     "a read that ends just after the deadline is not shown",
     [](Drives& d) {
       constexpr milliseconds kDeadline{100};
       const MountKey key = d.Add("/late");
       d.calls->Hold(key.path);
       // The worker runs on the builder's thread, so the read has ended, and its outcome is
       // fixed, when Build returns; it is let go once the deadline has passed.
       d.starter = testing::InlineThreadStarter();
       const auto before = Clock::now();
       std::thread releaser([&] {
         while (Clock::now() < before + kDeadline + milliseconds(20)) std::this_thread::sleep_for(milliseconds(5));
         d.calls->Release(key.path);
       });
       auto b = d.Read({key}, kDeadline);
       releaser.join();
       ASSERT_TRUE(b.batch);
       EXPECT_TRUE(b.found[0]->has_value()) << "the read has not ended";
       EXPECT_FALSE(b.batch->Wait(0));
     }},

    {"ExceptionsReachTheCaller",
     "an exception that a read throws is thrown to the caller that waits for it",
     [](Drives& d) {
       ReadBatchBuilder builder(kPatience, d.starter, d.stuck);
       builder.Add(d.Add("/no-memory"), [] { throw std::bad_alloc(); });
       builder.Add(d.Add("/fails"), [] { throw std::runtime_error("read failed"); });
       const auto batch = builder.Build();
       ASSERT_TRUE(batch);
       EXPECT_THROW(batch->Wait(0), std::bad_alloc);
       EXPECT_THROW(batch->Wait(1), std::runtime_error);
     }},

    {"StuckMountSkipped",
     "a stuck mount is skipped by later batches, at once, without another read",
     [](Drives& d) {
       const MountKey held = d.Add("/held");
       const MountKey healthy = d.Add("/healthy");
       d.calls->Hold("/held");
       constexpr milliseconds kDeadline{300};
       d.Read({held}, kDeadline).batch->WaitAll();
       auto again = d.Read({held, healthy}, kDeadline);
       bool inTime = true;
       EXPECT_LT(Took([&] { inTime = again.batch->Wait(0); }), kDeadline / 2);
       EXPECT_FALSE(inTime);
       EXPECT_TRUE(again.batch->Wait(1));
       EXPECT_EQ(d.calls->HeldOpens("/held"), 1);
     }},

    {"DroppedBatchLeavesItStuck",
     "a batch dropped before its deadline leaves its held read stuck: the next one returns at once",
     [](Drives& d) {
       const MountKey held = d.Add("/held");
       d.calls->Hold("/held");
       constexpr milliseconds kDeadline{300};
       {
         auto dropped = d.Read({held}, kDeadline);
         ASSERT_TRUE(Eventually([&] { return d.calls->HeldNow() == 1; }));
       }
       ASSERT_TRUE(Eventually([&] { return d.stuck->Stuck(held, Clock::now()); })) << "not entered as stuck";
       auto next = d.Read({held}, kDeadline);
       bool inTime = true;
       EXPECT_LT(Took([&] { inTime = next.batch->Wait(0); }), kDeadline / 2);
       EXPECT_FALSE(inTime);
       EXPECT_EQ(d.calls->HeldOpens("/held"), 1);
     }},

    {"StuckOnlyAfterEveryDeadline",
     "a mount is stuck only once every read of it given up has outlived its own deadline",
     [](Drives& d) {
       const MountKey held = d.Add("/held");
       d.calls->Hold("/held");
       constexpr milliseconds kFirst{10000}, kSecond{20000};
       auto first = d.Read({held}, kFirst);
       ASSERT_TRUE(Eventually([&] { return d.calls->HeldNow() == 1; }));
       first.batch.reset();  // given up, before its deadline
       EXPECT_FALSE(d.stuck->Stuck(held, Clock::now()));
       EXPECT_FALSE(d.stuck->Stuck(held, first.built + kFirst - milliseconds(1)));
       EXPECT_TRUE(d.stuck->Stuck(held, first.started + kFirst));
       // Not stuck yet, so read again; given up too, with a later deadline.
       auto second = d.Read({held}, kSecond);
       ASSERT_TRUE(Eventually([&] { return d.calls->HeldNow() == 2; }));
       second.batch.reset();
       EXPECT_FALSE(d.stuck->Stuck(held, first.started + kFirst + milliseconds(1)));
       EXPECT_FALSE(d.stuck->Stuck(held, second.built + kSecond - milliseconds(1)));
       EXPECT_TRUE(d.stuck->Stuck(held, second.started + kSecond));
     }},

    {"AnsweringMountReadAgain",
     "a stuck mount that answers again is read again, while another stays stuck",
     [](Drives& d) {
       const MountKey back = d.Add("/back");
       const MountKey held = d.Add("/held");
       d.calls->Hold("/back");
       d.calls->Hold("/held");
       constexpr milliseconds kDeadline{300};
       d.Read({back, held}, kDeadline).batch->WaitAll();
       ASSERT_TRUE(d.stuck->Stuck(back, Clock::now()));
       d.calls->Release("/back");
       EXPECT_TRUE(Eventually([&] { return !d.stuck->Stuck(back, Clock::now()); })) << "still skipped";
       auto again = d.Read({back, held}, kDeadline);
       EXPECT_TRUE(again.batch->Wait(0));
       EXPECT_FALSE(again.batch->Wait(1));
       EXPECT_EQ(d.calls->HeldOpens("/held"), 1);
     }},

    {"NewMountAtAStuckOnesIdAndPath",
     "a new mount that takes a stuck mount's ID and path is read",
     [](Drives& d) {
       const MountKey old = d.Add("/held");
       d.calls->Hold("/held");
       constexpr milliseconds kDeadline{300};
       d.Read({old}, kDeadline).batch->WaitAll();
       ASSERT_TRUE(d.stuck->Stuck(old, Clock::now()));
       // The same ID and path; a device number of its own (the fake serves it at another path).
       MountKey renewed = d.Add("/renewed");
       d.calls->mounts["/renewed"].mountId = static_cast<std::uint64_t>(old.id);
       renewed.id = old.id;
       auto found = std::make_shared<std::optional<DriveSpace>>();
       ReadBatchBuilder builder(kDeadline, d.starter, d.stuck);
       const auto read = d.ReadOf(renewed, found);
       renewed.path = old.path;
       renewed.minor = old.minor + 1;
       builder.Add(renewed, read);
       const auto batch = builder.Build();
       ASSERT_TRUE(batch);
       EXPECT_TRUE(batch->Wait(0));
       EXPECT_TRUE(found->has_value());
     }},

    {"NoThread",
     "with no thread to be had nothing is read, and a later Build reads it all",
     [](Drives& d) {
       auto allowed = std::make_shared<std::atomic<bool>>(false);
       d.starter = testing::CountedThreadStarter([allowed](int) { return allowed->load(); });
       const MountKey key = d.Add("/drive");
       auto found = std::make_shared<std::optional<DriveSpace>>();
       ReadBatchBuilder builder(kPatience, d.starter, d.stuck);
       builder.Add(key, d.ReadOf(key, found));
       EXPECT_FALSE(builder.Build());
       EXPECT_TRUE(d.calls->Opened().empty());
       *allowed = true;
       const auto batch = builder.Build();
       ASSERT_TRUE(batch);
       EXPECT_EQ(batch->size(), 1u);
       EXPECT_TRUE(batch->Wait(0));
       EXPECT_TRUE(found->has_value());
       EXPECT_EQ(builder.Build()->size(), 0u);  // the reads went with the batch
     }},

    {"SettledWhenTheLastReadEnds",
     "settled is told once, when the last read ends",
     [](Drives& d) {
       const MountKey a = d.Add("/a");
       const MountKey b = d.Add("/b");
       d.calls->Hold("/b");
       auto batch = d.Read({a, b}, kPatience);
       auto told = std::make_shared<std::atomic<int>>(0);
       ASSERT_TRUE(batch.batch->OnSettled([told] { ++*told; }));
       EXPECT_TRUE(batch.batch->Wait(0));
       EXPECT_EQ(told->load(), 0);
       d.calls->Release("/b");
       EXPECT_TRUE(Eventually([&] { return told->load() == 1; }));
       EXPECT_TRUE(batch.batch->Wait(1));
       // Already settled: told at once, here.
       int now = 0;
       EXPECT_TRUE(batch.batch->OnSettled([&] { ++now; }));
       EXPECT_EQ(now, 1);
       EXPECT_EQ(told->load(), 1);
     }},

    {"SettledAtTheDeadline",
     "settled is told at the deadline with a read still held, and nobody waiting; the reads behind stalled workers are done by then",
     [](Drives& d) {
       std::vector<MountKey> keys;
       for (int k = 0; k < 8; ++k) {
         keys.push_back(d.Add("/stuck" + std::to_string(k)));
         d.calls->Hold(keys.back().path);
       }
       keys.push_back(d.Add("/healthy"));
       constexpr milliseconds kDeadline{490};
       auto b = d.Read(keys, kDeadline);
       auto told = std::make_shared<std::atomic<int>>(0);
       auto at = std::make_shared<std::atomic<Clock::rep>>(0);
       ASSERT_TRUE(b.batch->OnSettled([told, at] {
         at->store(Clock::now().time_since_epoch().count());
         ++*told;
       }));
       ASSERT_TRUE(Eventually([&] { return told->load() == 1; }));
       EXPECT_GE(Clock::time_point(Clock::duration(at->load())), b.built + kDeadline);
       EXPECT_LT(Clock::time_point(Clock::duration(at->load())), b.started + kDeadline + kMargin);
       // Nothing is waited for any more.
       bool inTime = true;
       EXPECT_LT(Took([&] { inTime = b.batch->Wait(0); }), milliseconds(100));
       EXPECT_FALSE(inTime);
       EXPECT_TRUE(b.batch->Wait(keys.size() - 1));
       EXPECT_TRUE(b.found.back()->has_value());
       EXPECT_TRUE(d.stuck->Stuck(keys[0], Clock::now()));
       EXPECT_EQ(told->load(), 1);
     }},

    {"NoThreadToWatch",
     "with no thread to watch the deadline, settled is refused and never told",
     [](Drives& d) {
       d.starter = testing::CountedThreadStarter([](int n) { return n == 1; });
       const MountKey held = d.Add("/held");
       d.calls->Hold("/held");
       auto b = d.Read({held}, milliseconds(200));
       auto told = std::make_shared<std::atomic<int>>(0);
       EXPECT_FALSE(b.batch->OnSettled([told] { ++*told; }));
       b.batch->WaitAll();
       EXPECT_EQ(told->load(), 0);
     }},

    {"NoReads",
     "a batch of no reads has settled at once",
     [](Drives& d) {
       ReadBatchBuilder builder(kPatience, testing::CountedThreadStarter([](int) { return false; }), d.stuck);
       const auto batch = builder.Build();
       ASSERT_TRUE(batch);
       EXPECT_EQ(batch->size(), 0u);
       int told = 0;
       EXPECT_TRUE(batch->OnSettled([&] { ++told; }));
       EXPECT_EQ(told, 1);
       batch->WaitAll();
     }},
};

class DiskReadBatch : public ::testing::TestWithParam<Row> {};

TEST_P(DiskReadBatch, Behaves) {
  SCOPED_TRACE(GetParam().name);
  Drives drives;
  GetParam().run(drives);
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskReadBatch, ::testing::ValuesIn(kRows), [](const auto& param) {
  return std::string(param.param.id);
});

}  // namespace
}  // namespace kestrow::wbem::disks
