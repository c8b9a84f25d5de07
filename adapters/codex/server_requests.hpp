#pragma once

// Requests Codex sends of its own (approvals, questions to the user): the
// text its id is known by everywhere, the method remembered until the
// approval is answered, and a user-input request read as a question event.

#include <string>

#include "adapters/adapter_error.hpp"
#include "adapters/adapter_event.hpp"
#include "adapters/codex/codex_state.hpp"
#include "core/jsonrpc_message.hpp"
#include "core/result.hpp"

namespace tavrin::adapters::codex {

/// The compact JSON text of the request's id (7 for a number, "abc" with its
/// quotes for a string); Protocol "Codex server request missing id" without one.
Result<std::string, AdapterError> server_request_id_text(const core::JsonRpcIncoming& message);

/// Records the method of an approval request until it is answered; a
/// request with the same id text replaces the earlier one.
void remember_request_method(CodexState& state, const std::string& request_id, const std::string& method);

/// The question event of an "item/tool/requestUserInput" request. Protocol
/// errors: "Codex user-input request missing params", "Invalid Codex
/// user-input request: {}", "Codex user-input request contained no questions".
Result<AdapterEvent::QuestionRequest, AdapterError> read_user_input_request(
    const core::JsonRpcIncoming& message);

}  // namespace tavrin::adapters::codex
