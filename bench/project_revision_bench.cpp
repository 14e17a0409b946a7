// Saving into and opening a project bundle's revision chain against the
// length of its history, with a 40 KB payload (about a 36-frame project).
// Every open walks the chain and reads each record three times (hash on
// capture, verified read, readback); every save walks it twice. The floor
// writes the same record bytes with one fsync and reads them back.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "project/revision_chain_reader.h"
#include "project/revision_chain_writer.h"
#include "project/revision_record.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPayloadBytes = 40000;

// One bundle per history length, written once for the whole run.
const fs::path& ChainOf(std::int64_t records) {
  static vell::testing::TemporaryFolder root("vell-bench-chain");
  static std::map<std::int64_t, fs::path> chains;
  auto found = chains.find(records);
  if (found != chains.end()) return found->second;
  const fs::path bundle = root / ("chain-" + std::to_string(records));
  fs::create_directory(bundle);
  std::vector<std::vector<std::uint8_t>> payloads;
  payloads.reserve(static_cast<std::size_t>(records));
  for (std::int64_t i = 0; i < records; ++i) {
    payloads.push_back(vell::testing::SyntheticProjectPayload(kPayloadBytes, static_cast<int>(i)));
  }
  vell::testing::WriteSyntheticChain(bundle, payloads);
  ::sync();
  return chains.emplace(records, bundle).first->second;
}

void BM_OpenRevisionChain(benchmark::State& state) {
  auto anchor = vell::OpenAnchoredDirectory(ChainOf(state.range(0)), false, nullptr, nullptr);
  for (auto _ : state) {
    auto result = vell::ReadProjectRevisions(anchor, vell::kMaxChainRecords, vell::kMaxChainBytes);
    if (!result.ok) state.SkipWithError(result.message.c_str());
    benchmark::DoNotOptimize(result.payload.data());
  }
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OpenRevisionChain)->Arg(1)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// Appends one record onto a chain of the given length; the appended record
// is removed again outside the timing so every save meets the same history.
// 4095 is the longest history that still takes a save.
void BM_SaveRevision(benchmark::State& state) {
  const fs::path& bundle = ChainOf(state.range(0));
  auto anchor = vell::OpenAnchoredDirectory(bundle, false, nullptr, nullptr);
  auto loaded = vell::ReadProjectRevisions(anchor, vell::kMaxChainRecords, vell::kMaxChainBytes);
  if (!loaded.ok) {
    state.SkipWithError(loaded.message.c_str());
    return;
  }
  const auto payload = vell::testing::SyntheticProjectPayload(kPayloadBytes, -1);
  const fs::path appended = bundle / vell::RevisionFileName(loaded.state->headHash);
  for (auto _ : state) {
    auto result = vell::WriteProjectRevision(anchor, loaded.state, payload, 1);
    if (result.status != vell::kRevisionAppended) state.SkipWithError(result.message.c_str());
    state.PauseTiming();
    fs::remove(appended);
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SaveRevision)->Arg(1)->Arg(64)->Arg(1024)->Arg(4095)->Unit(benchmark::kMillisecond);

// The floor: the same record bytes written with one fsync, then read back.
void BM_FloorWriteFsyncRead(benchmark::State& state) {
  static vell::testing::TemporaryFolder folder("vell-bench-floor");
  std::vector<std::uint8_t> record;
  vell::EncodeRevisionRecord("", vell::testing::SyntheticProjectPayload(kPayloadBytes, -1), 1, &record);
  const fs::path path = folder / "floor.ktpr";
  std::vector<std::uint8_t> back(record.size());
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("floor write failed");
    }
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size())) {
      state.SkipWithError("floor read failed");
    }
    ::close(fd);
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK(BM_FloorWriteFsyncRead)->Unit(benchmark::kMillisecond);

}  // namespace
