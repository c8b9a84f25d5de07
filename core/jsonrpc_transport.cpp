#include "core/jsonrpc_transport.hpp"

#include <poll.h>

#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/io_error.hpp"
#include "core/text.hpp"

namespace tavrin::core {

namespace {

using Kind = JsonRpcTransportError::Kind;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length";

JsonRpcTransportError framing_error(Kind kind, std::string message) {
  return JsonRpcTransportError{kind, std::move(message), 0};
}

JsonRpcTransportError io_failure(const ProcessError& error) {
  return JsonRpcTransportError{Kind::Io, error.message, error.os_error};
}

JsonRpcTransportError os_failure(Kind kind, int error_number) {
  return JsonRpcTransportError{kind, os_error_text(error_number), error_number};
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The body length a header block announces: its Content-Length line (the
// last one when there are several), a plain decimal number.
Result<std::size_t, JsonRpcTransportError> content_length_of(std::string_view block) {
  std::optional<std::size_t> length;
  while (!block.empty()) {
    const std::size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return unexpected(framing_error(Kind::BadHeader, "malformed header line: " + std::string(line)));
    if (!equals_ascii_ci(line.substr(0, colon), kContentLength)) continue;
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    std::size_t parsed = 0;
    const auto [rest, status] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (status != std::errc() || rest != value.data() + value.size())
      return unexpected(
          framing_error(Kind::BadHeader, "invalid Content-Length header: " + std::string(value)));
    length = parsed;
  }
  if (!length) return unexpected(framing_error(Kind::BadHeader, "missing Content-Length header"));
  return *length;
}

}  // namespace

std::string_view JsonRpcTransportError::code() const {
  switch (kind) {
    case Kind::Io:
      return "io";
    case Kind::TimedOut:
      return "timed_out";
    case Kind::BadHeader:
      return "bad_header";
    case Kind::Truncated:
      return "truncated";
    case Kind::InvalidMessage:
      return "invalid_message";
  }
  return "io";
}

std::string frame_jsonrpc(JsonRpcFraming framing, std::string_view body) {
  std::string framed;
  if (framing == JsonRpcFraming::ContentLength) {
    framed = "Content-Length: " + std::to_string(body.size()) + std::string(kHeaderEnd);
    framed += body;
  } else {
    framed.reserve(body.size() + 1);
    framed += body;
    framed += '\n';
  }
  return framed;
}

// ---- Decoder ----

void JsonRpcDecoder::feed(std::string_view bytes) {
  // Consumed bytes are dropped in bulk, not per message, so that a read that
  // brings many small messages costs one move.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

void JsonRpcDecoder::consume(std::size_t bytes) {
  start_ += bytes;
  scanned_ = 0;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

Result<std::optional<std::string>, JsonRpcTransportError> JsonRpcDecoder::next() {
  if (broken_) return unexpected(*broken_);
  return framing_ == JsonRpcFraming::NewlineDelimited ? next_line() : next_counted();
}

Result<std::optional<std::string>, JsonRpcTransportError> JsonRpcDecoder::next_line() {
  const std::string_view text = pending();
  const std::size_t newline = text.find('\n', scanned_);
  if (newline == std::string_view::npos) {
    scanned_ = text.size();
    return std::optional<std::string>();
  }
  std::string body(text.substr(0, newline));
  if (!body.empty() && body.back() == '\r') body.pop_back();
  consume(newline + 1);
  return std::optional(std::move(body));
}

Result<std::optional<std::string>, JsonRpcTransportError> JsonRpcDecoder::next_counted() {
  if (!body_length_) {
    const std::string_view text = pending();
    // A terminator may straddle the bytes scanned before and the new ones.
    const std::size_t from = scanned_ >= kHeaderEnd.size() ? scanned_ - (kHeaderEnd.size() - 1) : 0;
    const std::size_t end = text.find(kHeaderEnd, from);
    if (end == std::string_view::npos || end > kMaxJsonRpcHeaderBytes) {
      if (text.size() > kMaxJsonRpcHeaderBytes + kHeaderEnd.size()) {
        broken_ = framing_error(
            Kind::BadHeader, "header block longer than " + std::to_string(kMaxJsonRpcHeaderBytes) + " bytes");
        return unexpected(*broken_);
      }
      scanned_ = text.size();
      return std::optional<std::string>();
    }
    auto length = content_length_of(text.substr(0, end));
    if (!length) {
      broken_ = length.error();
      return unexpected(*broken_);
    }
    consume(end + kHeaderEnd.size());
    body_length_ = *length;
  }
  const std::string_view text = pending();
  if (text.size() < *body_length_) return std::optional<std::string>();
  std::string body(text.substr(0, *body_length_));
  consume(*body_length_);
  body_length_.reset();
  return std::optional(std::move(body));
}

Result<std::optional<std::string>, JsonRpcTransportError> JsonRpcDecoder::finish() {
  if (broken_) return unexpected(*broken_);
  const std::string_view text = pending();
  if (framing_ == JsonRpcFraming::NewlineDelimited) {
    if (text.empty()) return std::optional<std::string>();
    std::string body(text);
    consume(text.size());
    return std::optional(std::move(body));
  }
  if (body_length_) {
    broken_ = framing_error(Kind::Truncated, "stream ended after " + std::to_string(text.size()) + " of " +
                                                 std::to_string(*body_length_) + " body bytes");
    return unexpected(*broken_);
  }
  if (!text.empty()) {
    broken_ = framing_error(Kind::Truncated, "stream ended inside a header block");
    return unexpected(*broken_);
  }
  return std::optional<std::string>();
}

// ---- Transport ----

JsonRpcTransport::JsonRpcTransport(JsonRpcFraming framing, OwnedFd input, OwnedFd output)
    : framing_(framing), output_(std::move(output)), input_(std::move(input)), decoder_(framing) {}

Result<void, JsonRpcTransportError> JsonRpcTransport::send_text(std::string_view body) {
  const std::string framed = frame_jsonrpc(framing_, body);
  std::lock_guard lock(output_mutex_);
  if (!output_) return unexpected(os_failure(Kind::Io, EPIPE));
  if (auto written = output_.write_all(framed); !written) return unexpected(io_failure(written.error()));
  return {};
}

Result<void, JsonRpcTransportError> JsonRpcTransport::send_request(std::string_view method, std::uint64_t id,
                                                                   const nlohmann::json& params) {
  return send_text(jsonrpc_request_text(method, id, params));
}

Result<void, JsonRpcTransportError> JsonRpcTransport::send_notification(std::string_view method,
                                                                        const nlohmann::json& params) {
  return send_text(jsonrpc_notification_text(method, params));
}

Result<void, JsonRpcTransportError> JsonRpcTransport::send_response(const nlohmann::json& id,
                                                                    const nlohmann::json& result) {
  return send_text(jsonrpc_response_text(id, result));
}

void JsonRpcTransport::close_output() {
  std::lock_guard lock(output_mutex_);
  output_.reset();
}

Result<std::optional<std::string>, JsonRpcTransportError> JsonRpcTransport::receive_text(
    std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(input_mutex_);
  return read_body(timeout ? Deadline(std::chrono::steady_clock::now() + *timeout) : std::nullopt);
}

Result<std::optional<JsonRpcIncoming>, JsonRpcTransportError> JsonRpcTransport::receive(
    std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(input_mutex_);
  return read_message(timeout ? Deadline(std::chrono::steady_clock::now() + *timeout) : std::nullopt);
}

Result<std::optional<JsonRpcIncoming>, JsonRpcTransportError> JsonRpcTransport::receive_response(
    std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(input_mutex_);
  const Deadline deadline = timeout ? Deadline(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  while (true) {
    auto message = read_message(deadline);
    if (!message || !*message || (*message)->is_response()) return message;
  }
}

Result<std::optional<JsonRpcIncoming>, JsonRpcTransportError> JsonRpcTransport::read_message(
    Deadline deadline) {
  while (true) {
    auto body = read_body(deadline);
    if (!body) return unexpected(std::move(body.error()));
    if (!*body) return std::optional<JsonRpcIncoming>();
    const std::string_view text = trim(**body);
    if (text.empty()) continue;
    auto message = JsonRpcIncoming::deserialize(text);
    if (!message) return unexpected(framing_error(Kind::InvalidMessage, std::move(message.error())));
    return std::optional(std::move(*message));
  }
}

Result<std::optional<std::string>, JsonRpcTransportError> JsonRpcTransport::read_body(Deadline deadline) {
  while (true) {
    auto body = decoder_.next();
    if (!body || *body) return body;
    if (input_ended_ || !input_) return decoder_.finish();
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return unexpected(os_failure(Kind::TimedOut, ETIMEDOUT));
      pollfd ready{input_.get(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno != EINTR) return unexpected(os_failure(Kind::Io, errno));
      if (polled <= 0) continue;
    }
    char chunk[8192];
    auto got = input_.read_some(chunk);
    if (!got) return unexpected(io_failure(got.error()));
    if (*got == 0) {
      input_ended_ = true;
      continue;
    }
    decoder_.feed(std::string_view(chunk, *got));
  }
}

}  // namespace tavrin::core
