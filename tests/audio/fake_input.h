// A scripted audio layer for the recorder tests: a fixed device list and an opener that succeeds,
// refuses or hangs inside "the driver" until released. Test thread and the recorder's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wortfang/audio/audio_input.h"

namespace wortfang::test {

struct FakeStreamState {
  std::mutex mutex;
  std::atomic<bool> stopped{false}, aborted{false}, closed{false};
  std::atomic<bool> fail_stop{false};
};

class FakeStream final : public InputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeStreamState> s) : state_(std::move(s)) {}
  ~FakeStream() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  void stop() override {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    if (state_->fail_stop) throw AudioLayerErrorForTest("stop failed");
  }
  void abort() override {
    std::lock_guard lock(state_->mutex);
    state_->aborted = true;
  }
  struct AudioLayerErrorForTest : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

 private:
  std::shared_ptr<FakeStreamState> state_;
};

class FakeInput final : public AudioInput {
 public:
  enum class Kind { Open, Refuse, Hang };
  struct Step {
    Kind kind = Kind::Open;
    std::string failure;  // text of a refusal
  };

  std::vector<InputDevice> list{{0, "Mikrofon (USB)", 2, "ALSA"}};
  std::deque<Step> script;                                // what the next openings do; empty: open
  std::vector<std::vector<float>> on_open;                // interleaved blocks delivered while opening
  std::optional<std::vector<InputDevice>> after_refresh;  // the list a refresh brings
  int refreshes = 0;
  std::vector<StreamRequest> requests;
  std::vector<std::shared_ptr<FakeStreamState>> streams;
  BlockSink* sink = nullptr;  // of the latest opening that returned

  std::vector<InputDevice> devices() override {
    std::lock_guard lock(mutex_);
    return list;
  }
  void refresh() override {
    std::lock_guard lock(mutex_);
    ++refreshes;
    if (after_refresh) list = *after_refresh;
  }
  int channels(std::optional<int> device) override {
    std::lock_guard lock(mutex_);
    for (const auto& d : list)
      if (!device || d.index == *device) return channels_to_request(d.channels);
    return 1;
  }
  std::string describe(std::optional<int> device) override {
    return device ? std::to_string(*device) : std::string("Standard");
  }

  std::unique_ptr<InputStream> open(const StreamRequest& request, BlockSink& s) override {
    std::unique_lock lock(mutex_);
    requests.push_back(request);
    Step step = script.empty() ? Step{} : script.front();
    if (!script.empty()) script.pop_front();
    if (step.kind == Kind::Refuse) throw OpenFailure(step.failure);
    if (step.kind == Kind::Hang) {
      ++hanging_;
      cv_.wait(lock, [&] { return released_; });
      --hanging_;
    }
    auto state = std::make_shared<FakeStreamState>();
    streams.push_back(state);
    sink = &s;
    auto blocks = on_open;
    const int ch = request.channels;
    lock.unlock();
    for (auto& b : blocks) s.deliver(b.data(), b.size() / ch, ch, false);
    return std::make_unique<FakeStream>(state);
  }

  // Lets hanging openings return (they then open successfully, late).
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  void set_on_open(std::vector<std::vector<float>> blocks) {
    std::lock_guard lock(mutex_);
    on_open = std::move(blocks);
  }
  // The state of the n-th stream opened, once there is one.
  std::shared_ptr<FakeStreamState> stream(std::size_t n) {
    std::lock_guard lock(mutex_);
    return n < streams.size() ? streams[n] : nullptr;
  }
  int hanging() {
    std::lock_guard lock(mutex_);
    return hanging_;
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  int hanging_ = 0;
};

}  // namespace wortfang::test
