// Saving and reopening a synthetic roll (36 and 1,000 frames, each with a
// committed source, an automatic gate, an adjustment with 12-point curves,
// 16 perforation samples and 8 healing strokes), into a fresh bundle and onto
// a 64-record chain. The JSON write, the parse and the
// bundle I/O are timed on their own and together; the floor writes the same
// JSON bytes with one fsync and reads them back.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "project/document/project_bundle_open.h"
#include "project/document/project_json.h"
#include "project/document/project_save.h"
#include "project/revision_chain_reader.h"
#include "project/revision_chain_writer.h"
#include "project/revision_record.h"
#include "tests/support/project/synthetic_project_roll.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChainRecords = 64;

vell::testing::TemporaryFolder& Root() {
  static vell::testing::TemporaryFolder root("vell-bench-document");
  return root;
}

const vell::ProjectDocument& Roll(std::int64_t frames) {
  static std::map<std::int64_t, vell::ProjectDocument> rolls;
  auto found = rolls.find(frames);
  if (found == rolls.end()) found = rolls.emplace(frames, vell::testing::SyntheticRoll(static_cast<int>(frames))).first;
  return found->second;
}

const QByteArray& RollJson(std::int64_t frames) {
  static std::map<std::int64_t, QByteArray> texts;
  auto found = texts.find(frames);
  if (found == texts.end()) found = texts.emplace(frames, vell::WriteProjectJson(Roll(frames))).first;
  return found->second;
}

std::vector<std::uint8_t> Bytes(const QByteArray& json) { return std::vector<std::uint8_t>(json.begin(), json.end()); }

// A bundle whose chain holds 64 revisions, the head being the roll, written
// once per run. The 63 older revisions are the 36-frame roll: 64 revisions of
// the 1,000-frame roll (4 MB each) would fill the 256 MiB history budget, and
// the next save would rightly be refused.
const fs::path& ChainOf(std::int64_t frames) {
  static std::map<std::int64_t, fs::path> chains;
  auto found = chains.find(frames);
  if (found != chains.end()) return found->second;
  const fs::path bundle = Root() / ("chain-" + std::to_string(frames) + ".kestrine");
  fs::create_directory(bundle);
  std::vector<std::vector<std::uint8_t>> payloads(kChainRecords - 1, Bytes(RollJson(36)));
  payloads.push_back(Bytes(RollJson(frames)));
  vell::testing::WriteSyntheticChain(bundle, payloads);
  ::sync();
  return chains.emplace(frames, bundle).first->second;
}

void Counters(benchmark::State& state) {
  state.counters["frames"] = static_cast<double>(state.range(0));
  state.counters["json_bytes"] = static_cast<double>(RollJson(state.range(0)).size());
}

void BM_WriteProjectJson(benchmark::State& state) {
  const vell::ProjectDocument& roll = Roll(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(vell::WriteProjectJson(roll).size());
  Counters(state);
}
BENCHMARK(BM_WriteProjectJson)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ParseProjectDocument(benchmark::State& state) {
  const QByteArray& json = RollJson(state.range(0));
  for (auto _ : state) {
    vell::ProjectDocument document;
    if (!vell::ParseProjectDocument(json, &document)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document.frames.data());
  }
  Counters(state);
}
BENCHMARK(BM_ParseProjectDocument)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond);

// Bundle I/O alone: a new bundle directory and its root record.
void BM_BundleWriteFresh(benchmark::State& state) {
  const auto payload = Bytes(RollJson(state.range(0)));
  const fs::path bundle = Root() / "fresh-io.kestrine";
  for (auto _ : state) {
    auto anchor = vell::EnsureAnchoredDirectory(bundle, nullptr, nullptr);
    auto result = vell::WriteProjectRevision(anchor, nullptr, payload, 1);
    if (result.status != vell::kRevisionAppended) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(bundle);
    state.ResumeTiming();
  }
  Counters(state);
}
BENCHMARK(BM_BundleWriteFresh)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bundle I/O alone: one record appended onto the 64-record chain (removed
// again outside the timing).
void BM_BundleWriteOntoChain(benchmark::State& state) {
  const fs::path& bundle = ChainOf(state.range(0));
  auto anchor = vell::OpenAnchoredDirectory(bundle, false, nullptr, nullptr);
  auto loaded = vell::ReadProjectRevisions(anchor, vell::kMaxChainRecords, vell::kMaxChainBytes);
  const auto payload = Bytes(RollJson(state.range(0)));
  const fs::path appended = bundle / vell::RevisionFileName(loaded.state->headHash);
  for (auto _ : state) {
    auto result = vell::WriteProjectRevision(anchor, loaded.state, payload, 1);
    if (result.status != vell::kRevisionAppended) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(appended);
    state.ResumeTiming();
  }
  Counters(state);
}
BENCHMARK(BM_BundleWriteOntoChain)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bundle I/O alone of a reopen: the chain walk with its readback.
void BM_BundleReadChain(benchmark::State& state) {
  auto anchor = vell::OpenAnchoredDirectory(ChainOf(state.range(0)), false, nullptr, nullptr);
  for (auto _ : state) {
    auto result = vell::ReadProjectRevisions(anchor, vell::kMaxChainRecords, vell::kMaxChainBytes);
    if (!result.ok) state.SkipWithError(result.message.c_str());
    benchmark::DoNotOptimize(result.payload.data());
  }
  Counters(state);
}
BENCHMARK(BM_BundleReadChain)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole save of a new project: checks, JSON, directory and root record.
void BM_CommitProjectSaveFresh(benchmark::State& state) {
  const vell::ProjectDocument& roll = Roll(state.range(0));
  const fs::path bundle = Root() / "fresh.kestrine";
  for (auto _ : state) {
    std::string message;
    if (vell::CommitProjectSave(bundle, roll, &message).status != vell::kCommitSaved) {
      state.SkipWithError(message.c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(bundle);
    state.ResumeTiming();
  }
  Counters(state);
}
BENCHMARK(BM_CommitProjectSaveFresh)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole save onto the 64-record chain the document was opened from.
void BM_CommitProjectSaveOntoChain(benchmark::State& state) {
  const fs::path& bundle = ChainOf(state.range(0));
  vell::ProjectDocument document;
  std::string message;
  if (!vell::OpenProjectBundle(bundle, &document, &message)) {
    state.SkipWithError(message.c_str());
    return;
  }
  const auto* chain = vell::AsChainBundleState(document.bundleState.get());
  const fs::path appended = bundle / vell::RevisionFileName(chain->headHash);
  for (auto _ : state) {
    if (vell::CommitProjectSave(bundle, document, &message).status != vell::kCommitSaved) {
      state.SkipWithError(message.c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(appended);
    state.ResumeTiming();
  }
  Counters(state);
}
BENCHMARK(BM_CommitProjectSaveOntoChain)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole reopen: chain walk, parse and checks.
void BM_OpenProjectBundle(benchmark::State& state) {
  const fs::path& bundle = ChainOf(state.range(0));
  for (auto _ : state) {
    vell::ProjectDocument document;
    std::string message;
    if (!vell::OpenProjectBundle(bundle, &document, &message)) state.SkipWithError(message.c_str());
    benchmark::DoNotOptimize(document.frames.data());
  }
  Counters(state);
}
BENCHMARK(BM_OpenProjectBundle)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same JSON bytes written with one fsync, then read back.
void BM_FloorWriteFsyncRead(benchmark::State& state) {
  const QByteArray& json = RollJson(state.range(0));
  const fs::path path = Root() / "floor.json";
  std::vector<char> back(static_cast<std::size_t>(json.size()));
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, json.data(), back.size()) != static_cast<ssize_t>(back.size()) || ::fsync(fd) != 0) {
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
  Counters(state);
}
BENCHMARK(BM_FloorWriteFsyncRead)->Arg(36)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
