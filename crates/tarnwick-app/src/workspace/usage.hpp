#pragma once
// What the workspace holds of usage, cost and quota: the quota reader with
// the bar's two slots, the usage loader and the usage window.

#include <optional>
#include <variant>

#include <platform/window/task.hpp>
#include <tarnwick_app/usage/quota_loader.hpp>
#include <tarnwick_app/usage/usage_loader.hpp>
#include <tarnwick_app/usage/usage_window.hpp>

namespace tarnwick::app {

struct UsageFeature {
  quota_loader::QuotaLoader quota;
  usage_loader::UsageLoader loader;
  usage_window::UsageWindow window;
  /// Pull-request pages being opened in the browser.
  std::vector<platform::window::task::Task<std::monostate>> opening;
};

}  // namespace tarnwick::app
