#pragma once

// A window shell that records what the desktop code asked of it, for tests
// that run without a display.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/window_shell.hpp"

namespace tavrin::desktop::testing {

class RecordingShell : public WindowShell {
 public:
  /// One thing that happened, in order: an emitted event ("emit"), a window
  /// step ("show", "unminimize", "focus"), a started task ("spawn"), "restart" or "exit".
  struct Step {
    std::string kind;
    std::string target;  ///< "*" for every window, else the label
    std::string name;
    nlohmann::json payload;
  };

  ~RecordingShell() override { join(); }

  /// Waits for the tasks started on threads.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  bool emit_all(std::string_view event, const nlohmann::json& payload) override {
    record({"emit", "*", std::string(event), payload});
    return true;
  }
  bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    record({"emit", std::string(label), std::string(event), payload});
    return true;
  }
  bool has_window(std::string_view label) override { return has_main_window && label == kMainWindow; }
  bool show_window(std::string_view label) override { return window_step("show", label); }
  bool unminimize_window(std::string_view label) override { return window_step("unminimize", label); }
  bool focus_window(std::string_view label) override { return window_step("focus", label); }
  std::shared_ptr<AppState> app_state() override { return app; }
  std::shared_ptr<AuthState> auth_state() override { return auth; }
  void spawn(std::function<void()> task) override {
    record({"spawn", "", "", nullptr});
    if (tasks_on_threads) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    } else {
      task();
    }
  }
  void restart() override { record({"restart", "", "", nullptr}); }
  void exit(int code) override { record({"exit", "", std::to_string(code), nullptr}); }

  std::vector<Step> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  /// The names of the events emitted to every window, in order.
  std::vector<std::string> emitted() const {
    std::vector<std::string> names;
    for (const auto& s : steps())
      if (s.kind == "emit") names.push_back(s.name);
    return names;
  }
  /// The kinds (or event names) of every step, in order.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const auto& s : steps()) out.push_back(s.kind == "emit" ? s.name : s.kind);
    return out;
  }

  std::shared_ptr<AppState> app;
  std::shared_ptr<AuthState> auth;
  bool has_main_window = true;
  bool tasks_on_threads = false;

 private:
  bool window_step(const char* kind, std::string_view label) {
    record({kind, std::string(label), "", nullptr});
    return true;
  }
  void record(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::vector<std::thread> threads_;
};

}  // namespace tavrin::desktop::testing
