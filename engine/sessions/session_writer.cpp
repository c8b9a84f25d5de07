#include "engine/sessions/session_writer.hpp"

#include "core/core_error.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_outline_registry.hpp"

namespace tavrin::engine::sessions {

namespace {

SessionWriterError make_error(SessionWriterError::Kind kind, std::string text, std::string_view prefix) {
  SessionWriterError error;
  error.kind = kind;
  error.message = std::string(prefix) + text;
  error.text = std::move(text);
  return error;
}

}  // namespace

SessionWriterError SessionWriterError::session(std::string text) {
  return make_error(Kind::Session, std::move(text), "session writer error: ");
}

SessionWriterError SessionWriterError::jsonl(std::string text) {
  return make_error(Kind::Jsonl, std::move(text), "jsonl writer error: ");
}

SessionWriterError SessionWriterError::serialize(std::string text) {
  return make_error(Kind::Serialize, std::move(text), "serialize error: ");
}

std::string_view SessionWriterError::code() const {
  switch (kind) {
    case Kind::Session:
      return "session";
    case Kind::Jsonl:
      return "jsonl";
    case Kind::Serialize:
      return "serialize";
  }
  return "session";
}

SessionWriter::SessionWriter(std::string session_id, std::filesystem::path log_path,
                             std::shared_ptr<cloud::SequenceManager> sequences,
                             std::shared_ptr<SessionLogServices> services, std::unique_ptr<Sink> sink)
    : session_id_(std::move(session_id)),
      log_path_(std::move(log_path)),
      sequences_(std::move(sequences)),
      services_(std::move(services)),
      sink_(std::move(sink)) {}

Result<SessionWriter, SessionWriterError> SessionWriter::open(
    std::string session_id, std::filesystem::path log_path, std::shared_ptr<cloud::SequenceManager> sequences,
    std::shared_ptr<SessionLogServices> services) {
  auto file = core::storage::JsonlFile::open(log_path);
  if (!file)
    return unexpected(SessionWriterError::jsonl(core::CoreError::io(std::move(file.error())).display()));
  sequences->register_and_recover(session_id, log_path.string());
  auto sink = std::make_unique<Sink>(Sink::Kind::JsonlFile, std::move(*file));
  return SessionWriter(std::move(session_id), std::move(log_path), std::move(sequences), std::move(services),
                       std::move(sink));
}

SessionWriter SessionWriter::with_session_file(SessionFile file, std::string session_id,
                                               std::shared_ptr<cloud::SequenceManager> sequences,
                                               std::shared_ptr<SessionLogServices> services) {
  sequences->register_and_recover(session_id, file.path.string());
  auto sink = std::make_unique<Sink>(Sink::Kind::SessionFile, std::move(file.file));
  return SessionWriter(std::move(session_id), std::move(file.path), std::move(sequences), std::move(services),
                       std::move(sink));
}

std::shared_ptr<core::AsyncMutex> SessionWriter::session_lock() const {
  return services_->write_coordinator.lock_session(session_id_);
}

std::uint64_t SessionWriter::draw_sequence() const {
  return sequences_->next_sequence(session_id_);
}

Result<std::string, SessionWriterError> SessionWriter::write_row(const core::SessionRow& row) {
  std::string line = to_json_line(row);
  std::lock_guard lock(sink_->mutex);
  if (auto written = sink_->file.append_line(line); !written) {
    std::string io_text = core::CoreError::io(std::move(written.error())).display();
    if (sink_->kind == Sink::Kind::JsonlFile)
      return unexpected(SessionWriterError::jsonl(std::move(io_text)));
    // The launch's session file reports through the adapters' session error.
    return unexpected(SessionWriterError::session("Session error: Failed to write message: " + io_text));
  }
  return line;
}

void SessionWriter::feed_outline(std::string_view line) const {
  if (!services_->outlines) return;
  if (auto maintainer = services_->outlines->lookup(session_id_)) maintainer->ingest_line(line);
}

Result<AppendedRow, SessionWriterError> SessionWriter::append(core::SessionRow row) {
  const auto lock = session_lock();
  core::LockGuard held = lock->lock();
  const std::uint64_t sequence = draw_sequence();
  row.sequence = sequence;
  auto line = write_row(row);
  if (!line) return unexpected(std::move(line.error()));
  feed_outline(*line);
  return AppendedRow{sequence, std::move(row)};
}

}  // namespace tavrin::engine::sessions
