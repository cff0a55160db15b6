#pragma once
// What the process-list benchmarks share: a window over given providers, a click on "Get
// Processes" timed until the window is given back, the longest hold of the event loop on the way,
// peak memory, medians.

#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/service/service_locator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Stamps every turn of the event loop (a zero-interval timer fires once per turn) and keeps the
// longest gap between two stamps.
class TurnWatch {
 public:
  TurnWatch() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
      if (onTurn_) onTurn_();
    });
  }
  void Start(std::function<void()> onTurn) {
    onTurn_ = std::move(onTurn);
    longest_ = {};
    last_ = Clock::now();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  Clock::duration Longest() const { return longest_; }
  // The click itself runs inside one turn; count it as held from the last stamp on.
  void Stamp() {
    const auto now = Clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  Clock::duration longest_{};
  std::function<void()> onTurn_;
};

struct ListingResult {
  Clock::time_point clicked;
  bool completed = false;
  int rows = 0;
  double totalMs = 0;        // until the completion handler gave the window back
  double repaintedMs = 0;    // until the event loop's next turn, by which the window is repainted
  double longestHoldMs = 0;
};

// Notes when the window is enabled again: the moment the completion handler gives it back.
class EnabledStamp final : public QObject {
 public:
  explicit EnabledStamp(QWidget& window) : window_(window) { window_.installEventFilter(this); }
  ~EnabledStamp() override { window_.removeEventFilter(this); }
  EnabledStamp(const EnabledStamp&) = delete;
  EnabledStamp& operator=(const EnabledStamp&) = delete;
  std::optional<Clock::time_point> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::EnabledChange && window_.isEnabled()) at = Clock::now();
    return false;
  }

 private:
  QWidget& window_;
};

// Clicks "Get Processes" and runs the event loop until the window is given back.
inline ListingResult ListOnce(frmLumbrel& window, TurnWatch& watch, std::chrono::seconds limit = std::chrono::seconds(300)) {
  ListingResult result;
  EnabledStamp givenBack(window);
  QEventLoop loop;
  const auto start = Clock::now();
  bool clicked = false;
  watch.Start([&] {
    if ((clicked && window.isEnabled()) || Clock::now() - start > limit) loop.quit();
  });
  QTimer::singleShot(0, &window, [&] {
    watch.Stamp();
    result.clicked = Clock::now();
    window.cmdGetProcesses_Click();
    clicked = true;
  });
  loop.exec();
  const auto end = Clock::now();
  watch.Stop();
  result.completed = window.isEnabled();
  result.rows = window.ListView->ListItems().Count();
  result.repaintedMs = Ms(end - start);
  result.totalMs = givenBack.at ? Ms(*givenBack.at - start) : result.repaintedMs;
  result.longestHoldMs = Ms(watch.Longest());
  return result;
}

// The service's asynchronous enumeration into a sink that only counts, through the same

// Lets the window settle (paint, deferred deletes) for a moment.
inline void Settle(int ms = 200) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

inline std::optional<long> StatusKb(const char* field) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
  }
  return std::nullopt;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later); false where refused.
inline bool ResetPeak() {
  QFile file(QStringLiteral("/proc/self/clear_refs"));
  return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

inline double Least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

struct Window {
  std::shared_ptr<wbem::ServiceLocator> locator;
  std::unique_ptr<frmLumbrel> form;
};

inline Window MakeWindow(wbem::ProviderRegistryPtr providers, std::shared_ptr<QtEventDispatcher> dispatcher) {
  Window w;
  w.locator = std::make_shared<wbem::ServiceLocator>(std::move(providers), std::move(dispatcher));
  w.form = std::make_unique<frmLumbrel>(w.locator);
  w.form->show();
  return w;
}

}  // namespace kestrow::bench
