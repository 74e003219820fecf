// What asking the desktop for its layout costs before each barcode: the desktop source as
// the environment makes it (bench.sh runs it under GNOME's dconf and KDE's kxkbrc on a
// private bus), and the whole refresh of an output's layout when nothing changed.
#include <benchmark/benchmark.h>

#include <functional>

#include "platform/desktop_layout.h"
#include "platform/xkb/layout_follower.h"

namespace tolvane {
namespace {

void BM_DesktopLayoutCurrent(benchmark::State& state) {
  auto source = MakeDesktopLayoutSource();
  for (auto _ : state) benchmark::DoNotOptimize(source->Current());
}
BENCHMARK(BM_DesktopLayoutCurrent);

void BM_LayoutFollowerRefreshUnchanged(benchmark::State& state) {
  LayoutFollower follower(MakeDesktopLayoutSource(), [](const std::string&) {});
  follower.Refresh();
  for (auto _ : state) benchmark::DoNotOptimize(&follower.Refresh());
}
BENCHMARK(BM_LayoutFollowerRefreshUnchanged);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
