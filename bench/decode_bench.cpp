// Typed decoding of the engine's lines against an untyped parse of the same
// lines with nlohmann::json, in the same run. The mix follows a connected
// session: mostly statistics replies (one per stream per second), viewer
// events, acknowledgements and stream lists.

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "zarn/control/protocol.hpp"

namespace {

// The lines come from a generator seeded with 7, so every run decodes the same 1000 lines. Slot i
// % 10 sets the mix: slots 0 to 5 are Stats replies (60%), 6 and 7 are viewer events (20%), 8 is
// Done (10%) and 9 is a stream list (10%).
std::vector<std::string> make_lines() {
  std::mt19937 rng(7);
  // Gives 0 to n-1 by modulo. For example, 5 + pick(4) below yields 5 to 8 stats keys.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> lines;
  // Only Ok lines take and advance an id, because viewer events carry none.
  std::uint64_t id = 1;
  for (int i = 0; i < 1000; ++i) {
    int slot = i % 10;
    std::string s;
    if (slot < 6) {
      // Ok/Stats with 5 to 8 keys
      const char* keys[] = {"\"upload_bps\":",  "\"download_bps\":", "\"peers\":",         "\"queue_position\":",
                            "\"buffered_ms\":", "\"phase\":",        "\"dropped_frames\":", "\"ratio\":"};
      int n = 5 + pick(4);
      s = "{\"type\":\"Ok\",\"id\":" + std::to_string(id++) + ",\"result\":{\"kind\":\"Stats\",\"stats\":{";
      for (int k = 0; k < n; ++k) {
        if (k > 0) s += ',';
        s += keys[k];
        // Key 5 ("phase") gets a string and key 7 ("ratio") gets a decimal. Key 5 appears only
        // when n is at least 6, and key 7 only when n is 8.
        if (k == 5)
          s += "\"Live\"";
        else if (k == 7)
          s += std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
        else
          s += std::to_string(rng() % 100000000);
      }
      s += "}}}";
    } else if (slot < 8) {
      // Stream names come from three choices, st-0 to st-2.
      std::string stream = "\"st-" + std::to_string(pick(3)) + "-4f9a2c\"";
      switch (pick(3)) {
        case 0:
          s = "{\"type\":\"Viewer\",\"stream\":" + stream + ",\"event\":{\"type\":\"Queued\",\"position\":" +
              std::to_string(pick(50)) + ",\"queue_len\":" + std::to_string(50 + pick(50)) + "}}";
          break;
        case 1: s = "{\"type\":\"Viewer\",\"stream\":" + stream + ",\"event\":{\"type\":\"Admitted\"}}"; break;
        default:
          s = "{\"type\":\"Viewer\",\"stream\":" + stream + ",\"event\":{\"type\":\"Source\",\"state\":\"Reconnecting\"}}";
      }
    } else if (slot < 9) {
      s = "{\"type\":\"Ok\",\"id\":" + std::to_string(id++) + ",\"result\":{\"kind\":\"Done\"}}";
    } else {
      s = "{\"type\":\"Ok\",\"id\":" + std::to_string(id++) + ",\"result\":{\"kind\":\"Streams\",\"streams\":[";
      for (int k = 0; k < 3; ++k) {
        if (k > 0) s += ',';
        // The third entry's name is null, so the decoders meet both a string and a null in that
        // field.
        s += "{\"stream\":\"st-" + std::to_string(k) + "-4f9a2c\",\"url\":\"http://127.0.0.1:8411/st-" +
             std::to_string(k) + "-4f9a2c/index.m3u8\",\"name\":" + (k == 2 ? std::string("null") : "\"Channel " + std::to_string(k) + "\"") + "}";
      }
      s += "]}}";
    }
    lines.push_back(std::move(s));
  }
  return lines;
}

// Built once on the first call and then shared by both benchmarks, so both decode exactly the same
// text.
const std::vector<std::string>& lines() {
  static const std::vector<std::string> l = make_lines();
  return l;
}

// The +1 counts one line terminator per line, which the strings themselves do not hold.
std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l.size() + 1;
  return n;
}

// Items and bytes are scaled by the iteration count, so the rates cover all 1000 lines of each
// pass.
void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

void BM_DecodeServerMsg(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& l : lines()) {
      auto msg = zarn::control::decode_server_msg(l);
      // A failed decode marks the run as an error with the decoder's own message.
      if (!msg) state.SkipWithError(msg.error().message().c_str());
      // Keeps the decoded message alive in the compiler's view, so the decode is not dropped as
      // unused.
      benchmark::DoNotOptimize(msg);
    }
  }
  report(state);
}
BENCHMARK(BM_DecodeServerMsg);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& l : lines()) {
      // The untyped baseline parses the same lines with no typed checks after the parse.
      auto j = nlohmann::json::parse(l);
      benchmark::DoNotOptimize(j);
    }
  }
  report(state);
}
BENCHMARK(BM_NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
