#pragma once

// Data roots for the benchmarks that start the real programs: temporary
// folders and completed sessions written as the engine stores them.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/uuid.hpp"

namespace tavrin::bench {

inline std::filesystem::path cli_program() {
  if (const char* program = std::getenv("TAVRIN_CLI")) return program;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "tavrin-cli";
}

inline std::filesystem::path make_temp(const std::string& name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("tavrin-bench-" + name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

/// Writes `count` completed sessions of one project under `root`, each with a
/// log of `rows_per_log` rows of about `row_bytes` bytes.
inline void write_sessions(const std::filesystem::path& root, int count, int rows_per_log,
                           std::size_t row_bytes) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "work-items");
  fs::create_directories(root / "claude" / "sessions");
  const std::string project = core::Uuid::new_v4().to_string();
  const std::string filler(row_bytes > 124 ? row_bytes - 124 : 1, 'x');
  for (int n = 0; n < count; ++n) {
    const std::string id = core::Uuid::new_v4().to_string();
    const fs::path log = root / "claude" / "sessions" / (id + ".jsonl");
    {
      std::ofstream out(log, std::ios::binary);
      for (int row = 1; row <= rows_per_log; ++row) {
        std::string line = R"({"id":"r)" + std::to_string(row) +
                           R"(","timestamp":"2025-01-02T03:04:05Z","type":"assistant","content":{"text":")" +
                           filler + R"("},"sequence":)" + std::to_string(row) + "}";
        if (line.size() < row_bytes - 1) line.resize(row_bytes - 1, ' ');
        out << line << '\n';
      }
    }
    std::ofstream(root / "work-items" / (id + ".yaml"))
        << "schema_version: 2\nid: " << id << "\nname: Session " << n
        << "\nstatus: completed\nproject_id: " << project
        << "\ncreated_at: 2025-01-02T03:04:05Z\narchived: false\n"
           "file_changes:\n  files_changed: 0\n  additions: 0\n  deletions: 0\n"
           "kind:\n  type: interactive\n  agent_id: claude-code\n  session_path: "
        << log.string() << "\n  harness_state: {}\n";
  }
}

}  // namespace tavrin::bench
