#include "adapters/codex/detection.hpp"

#include <thread>

#include "adapters/version_probe.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::codex {

namespace {

std::string read_all(core::OwnedFd fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    auto n = fd.read_some(buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace

Result<core::Semver, AdapterError> extract_semver(std::string_view text) {
  auto version = parse_version_output(text);
  if (!version && version.error().text.starts_with("Could not find version number in output: "))
    return unexpected(
        AdapterError::version_parse("Could not find version number in output: " + std::string(text)));
  return version;
}

Result<core::Semver, AdapterError> detect_codex_version(const std::string& cli_path) {
  core::SpawnOptions options(cli_path, {"--version"});
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Pipe;
  options.new_process_group = false;
  auto child = core::spawn(options);
  if (!child)
    return unexpected(AdapterError::detection_failed("Failed to run --version: " + child.error().message));
  std::string err;
  std::thread err_reader([&err, fd = child->take_stderr()]() mutable { err = read_all(std::move(fd)); });
  std::string out = read_all(child->take_stdout());
  err_reader.join();
  auto status = child->wait();
  if (!status)
    return unexpected(AdapterError::detection_failed("Failed to run --version: " + status.error().message));
  if (!status->success())
    return unexpected(AdapterError::detection_failed("codex --version failed: " + core::to_utf8_lossy(err)));
  return extract_semver(core::to_utf8_lossy(out));
}

}  // namespace tavrin::adapters::codex
