// Start-up cost of the settings: load the file into the controls, then apply and save it
// (through the temporary file, flushed and renamed), on real files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/files/posix_file_api.h"
#include "settings/settings_format.h"
#include "support/settings_control_set.h"

namespace {

using namespace tolvane;

using Quiet = testing_support::QuietMessageBox;
using Dialog = testing_support::SettingsControlSet;

struct Folder {
  std::string path;
  Folder() {
    // TOLVANE_BENCH_DIR picks the file system to measure on (default /tmp).
    const char* base = std::getenv("TOLVANE_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/tolvane-bench-XXXXXX";
    path = ::mkdtemp(pattern.data());
    std::ofstream(path + "/tolvane.ini", std::ios::binary)
        << "[COM]\r\n42\r\n[TERMI1]\r\n{TAB}\r\n[TERMI2]\r\n{F16}\r\n[TIMES1]\r\n20\r\n"
           "[TIMES2]\r\n3\r\n[BARTERM]\r\n0\r\n[CUTTERM]\r\n0\r\n[FILTERLF]\r\n0\r\n"
           "[FEEDBACK]\r\n0\r\n";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string Ini() const { return path + "/tolvane.ini"; }
};

// The same files without the two device flushes of a save (the file's and its folder's),
// to show what the program itself costs apart from the storage device's flush latency.
struct UnflushedFiles : PosixFileApi {
  bool FlushFileBuffers(FileHandle) override { return true; }
  bool RenameOver(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
};

template <class Files>
void BM_StartUpLoadAndSave(benchmark::State& state) {
  Folder folder;
  Files files;
  Quiet quiet;
  CINIFile ini(files, quiet);
  const std::string path = folder.Ini();
  for (auto _ : state) {
    Dialog dialog;
    FillSettingsControls(dialog.view);
    LoadSettings(ini, path, dialog.view);
    ScannerSettings settings;
    if (!SaveSettingsText(ini, path, ApplySettingsControls(dialog.view, settings))) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_StartUpLoadAndSave<PosixFileApi>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StartUpLoadAndSave<UnflushedFiles>)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LoadOnly(benchmark::State& state) {
  Folder folder;
  PosixFileApi files;
  Quiet quiet;
  CINIFile ini(files, quiet);
  Dialog dialog;
  FillSettingsControls(dialog.view);
  for (auto _ : state) LoadSettings(ini, folder.Ini(), dialog.view);
}
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SaveOnly(benchmark::State& state) {
  Folder folder;
  PosixFileApi files;
  Quiet quiet;
  CINIFile ini(files, quiet);
  Dialog dialog;
  FillSettingsControls(dialog.view);
  ScannerSettings settings;
  const std::string text = ApplySettingsControls(dialog.view, settings);
  for (auto _ : state) benchmark::DoNotOptimize(SaveSettingsText(ini, folder.Ini(), text));
}
BENCHMARK(BM_SaveOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
