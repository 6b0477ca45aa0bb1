#pragma once

// The window's size is given in logical pixels (96 per inch); Windows places and sizes
// a per-monitor-aware window in the monitor's physical pixels.
namespace mk::webview2 {

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Rounded to the nearest pixel, as Windows' own MulDiv does.
constexpr int to_physical(int logical, unsigned dpi) {
  const long long scaled = static_cast<long long>(logical) * dpi;
  return static_cast<int>((scaled + (scaled >= 0 ? 48 : -48)) / 96);
}

constexpr PhysicalSize physical_size(int logical_width, int logical_height, unsigned dpi) {
  return {to_physical(logical_width, dpi), to_physical(logical_height, dpi)};
}

}  // namespace mk::webview2
