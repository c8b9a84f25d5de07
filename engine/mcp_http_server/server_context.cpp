#include "engine/mcp_http_server/server_context.hpp"

#include "engine/app_context.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/mcp_http_server/session_routes.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::mcp_http_server {

const std::string& ServerContext::operator_token() const {
  return app->first_token();
}

const std::string& ServerContext::agent_hook_credential() const {
  return app->second_token();
}

std::string ServerContext::host_id() const {
  if (!app->relay_connection) return {};
  return app->relay_connection->connection.host_id();
}

void ServerContext::publish_terminal_ops(std::shared_ptr<terminal::TerminalOps> ops) {
  auto guard = terminal_ops_lock->lock();
  terminal_ops = std::move(ops);
}

std::shared_ptr<terminal::TerminalOps> ServerContext::published_terminal_ops() const {
  auto guard = terminal_ops_lock->lock();
  return terminal_ops;
}

std::shared_ptr<ServerContext> make_server_context(std::shared_ptr<AppContext> app, ServerHost host) {
  auto server = std::make_shared<ServerContext>();
  server->app = app;
  server->runtime = host.runtime;
  server->capabilities = std::make_shared<engine::sessions::launch::McpCapabilityRegistry>();
  server->bootstraps = std::make_shared<engine::sessions::launch::McpBootstrapRegistry>();
  server->ready = std::make_shared<engine::sessions::launch::McpReadyRegistry>();
  server->session_control = std::make_shared<engine::sessions::SessionControlOps>(
      app, engine::sessions::SessionControlOps::Registries{server->capabilities, server->bootstraps,
                                                           server->ready});
  server->pending_prompts = std::make_shared<engine::prompts::PendingPromptCounter>();
  server->permissions = std::make_shared<engine::prompts::PermissionState>(app, server->pending_prompts);
  server->questions = std::make_shared<engine::prompts::QuestionState>(app, server->pending_prompts);
  server->permissions->set_questions(server->questions);
  server->questions->set_permissions(server->permissions);
  // The engine's own registry: creates register there, the removal fence reads it.
  server->worktree_create_intents = app->worktree_create_intents
                                        ? app->worktree_create_intents
                                        : std::make_shared<engine::worktrees::WorktreeCreateIntents>();
  server->worktree_lifecycle_lock = std::make_shared<core::AsyncMutex>();
  server->terminal_ops_lock = std::make_shared<core::AsyncMutex>();
  server->host = std::move(host);
  install_engine_route_families(server->host);
  return server;
}

}  // namespace tavrin::engine::mcp_http_server
