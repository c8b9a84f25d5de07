#include "cli/commands/runtime_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/connect.hpp"
#include "core/text.hpp"
#include "tests/support/fake_engine.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::FakeEngine;
using testing::TempDir;
using namespace std::chrono_literals;

// A port on which nothing listens: bound once, then released.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

TEST(Probe, NoRuntimeFilesMeansNotRunning) {
  TempDir root;
  auto probed = probe_engine_runtime(core::StoragePaths::create(root.path()));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, RuntimeError::Kind::NotRunning);
  EXPECT_EQ(probed.error().display(), "local Tavrin runtime is not running");
}

TEST(Probe, CredentialWithoutPortFileNamesTheMissingFile) {
  TempDir root;
  root.write("mcp-auth", "secret");
  auto probed = probe_engine_runtime(core::StoragePaths::create(root.path()));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, RuntimeError::Kind::Discovery);
  EXPECT_EQ(probed.error().text, (root.path() / "mcp-port").string() + " is missing while " +
                                     (root.path() / "mcp-auth").string() + " exists");
}

TEST(Probe, PortFileAloneProbesButTheCredentialStepFails) {
  TempDir root;
  FakeEngine engine;
  root.write("mcp-port", std::to_string(engine.port()));
  auto paths = core::StoragePaths::create(root.path());
  auto probed = probe_engine_runtime(paths);
  ASSERT_TRUE(probed) << probed.error().display();
  EXPECT_FALSE(probed->credential_file_present);
  EXPECT_EQ(probed->host_id, "host-local");
  EXPECT_EQ(probed->base_url, "http://127.0.0.1:" + std::to_string(engine.port()));
  auto client = load_operator_client(*probed, paths.mcp_auth_file);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, RuntimeError::Kind::Auth);
  EXPECT_EQ(client.error().text, paths.mcp_auth_file.string() + " is missing for a reachable runtime");
}

TEST(Probe, PortTextIsReadStrictly) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
    std::string error;
  };
  const Case cases[] = {
      {" 8123 \n", 8123, ""},
      {"+8123", 8123, ""},
      {"\t65535\n", 65535, ""},
      {"-1", std::nullopt, "does not contain a valid loopback port: invalid digit found in string"},
      {"8123a", std::nullopt, "does not contain a valid loopback port: invalid digit found in string"},
      {"", std::nullopt, "does not contain a valid loopback port: cannot parse integer from empty string"},
      {"65536", std::nullopt,
       "does not contain a valid loopback port: number too large to fit in target type"},
      {"0", std::nullopt, "contains port zero"},
  };
  for (const auto& c : cases) {
    auto port = parse_runtime_port("/r/mcp-port", c.text);
    if (c.port) {
      ASSERT_TRUE(port) << c.text;
      EXPECT_EQ(*port, *c.port);
    } else {
      ASSERT_FALSE(port) << c.text;
      EXPECT_EQ(port.error().kind, RuntimeError::Kind::Discovery);
      EXPECT_EQ(port.error().text, "/r/mcp-port " + c.error) << c.text;
    }
  }
}

TEST(Probe, OnlyRegularFilesCount) {
  TempDir root;
  FakeEngine engine;
  root.write("real-port", std::to_string(engine.port()));
  std::filesystem::create_symlink(root.path() / "real-port", root.path() / "mcp-port");
  auto probed = probe_engine_runtime(core::StoragePaths::create(root.path()));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().text, (root.path() / "mcp-port").string() + " is not a regular file");

  TempDir other;
  std::filesystem::create_directories(other.path() / "mcp-port");
  probed = probe_engine_runtime(core::StoragePaths::create(other.path()));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, RuntimeError::Kind::Discovery);
  EXPECT_EQ(probed.error().text, (other.path() / "mcp-port").string() + " is not a regular file");
}

TEST(Probe, RefusedPortMeansNotRunning) {
  TempDir root;
  root.write("mcp-port", std::to_string(closed_port()));
  root.write("mcp-auth", "secret");
  auto probed = probe_engine_runtime(core::StoragePaths::create(root.path()));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, RuntimeError::Kind::NotRunning);
}

TEST(Probe, ListenerMustProveItIsTheEngine) {
  struct Case {
    const char* name;
    FakeEngine::Reply health;
    bool trusted;
    std::optional<std::string> host_id;
  };
  auto marked = [](unsigned status, std::string body, std::string marker = "tavrin-engine-mcp/1") {
    return FakeEngine::Reply{status, std::move(body), {{"x-tavrin-engine", std::move(marker)}}};
  };
  const std::string ok_body = R"({"data":{"host_id":"h1"}})";
  const Case cases[] = {
      {"marked 200", marked(200, ok_body), true, "h1"},
      {"no marker", FakeEngine::Reply{200, ok_body, {}}, false, {}},
      {"other version", marked(200, ok_body, "tavrin-engine-mcp/2"), false, {}},
      {"with a suffix", marked(200, ok_body, "tavrin-engine-mcp/1x"), false, {}},
      {"upper case", marked(200, ok_body, "TAVRIN-ENGINE-MCP/1"), false, {}},
      {"204", marked(204, ""), false, {}},
      {"301", marked(301, ok_body), false, {}},
      {"null host", marked(200, R"({"data":{"host_id":null},"extra":1})"), true, std::nullopt},
      {"extra members", marked(200, R"({"data":{"host_id":"h2","x":[1]},"v":"1"})"), true, "h2"},
      {"no host_id", marked(200, R"({"data":{}})"), false, {}},
      {"numeric host_id", marked(200, R"({"data":{"host_id":5}})"), false, {}},
      {"no data", marked(200, R"({"host_id":"h"})"), false, {}},
      {"duplicate data", marked(200, R"({"data":{"host_id":"a"},"data":{"host_id":"b"}})"), false, {}},
      {"not json", marked(200, "hello"), false, {}},
      {"trailing data", marked(200, ok_body + " x"), false, {}},
  };
  for (const auto& c : cases) {
    TempDir root;
    FakeEngine engine;
    engine.set_health(c.health);
    engine.publish(root.path());
    auto probed = probe_engine_runtime(core::StoragePaths::create(root.path()));
    if (c.trusted) {
      ASSERT_TRUE(probed) << c.name << ": " << probed.error().display();
      EXPECT_EQ(probed->host_id, c.host_id) << c.name;
      EXPECT_TRUE(probed->credential_file_present);
    } else {
      ASSERT_FALSE(probed) << c.name;
      EXPECT_EQ(probed.error().kind, RuntimeError::Kind::UnverifiedPeer) << c.name;
    }
  }
}

TEST(Probe, HungHealthRequestTimesOut) {
  TempDir root;
  FakeEngine engine;
  auto health =
      FakeEngine::Reply{200, R"({"data":{"host_id":null}})", {{"x-tavrin-engine", "tavrin-engine-mcp/1"}}};
  health.delay = 5s;
  engine.set_health(health);
  engine.publish(root.path());
  auto started = std::chrono::steady_clock::now();
  auto probed = probe_engine_runtime(core::StoragePaths::create(root.path()), 200ms);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, RuntimeError::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(OperatorClient, CredentialIsTrimmedAndChecked) {
  struct Case {
    std::string content;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"  token-1 \n", std::nullopt},
      {" \n\t", "runtime authentication error: operator credential is empty"},
      {"tok\x01"
       "en",
       "runtime authentication error: operator credential is invalid"},
      {"tok\x7F", "runtime authentication error: operator credential is invalid"},
      {"tok\ten", std::nullopt},
  };
  FakeEngine engine;
  engine.on("/echo",
            [](const FakeEngine::Request& r) { return FakeEngine::data(r.header("authorization")); });
  for (const auto& c : cases) {
    TempDir root;
    root.write("mcp-port", std::to_string(engine.port()));
    root.write("mcp-auth", c.content);
    auto paths = core::StoragePaths::create(root.path());
    auto probed = probe_engine_runtime(paths);
    ASSERT_TRUE(probed);
    auto client = load_operator_client(*probed, paths.mcp_auth_file);
    if (c.error) {
      ASSERT_FALSE(client) << c.content;
      EXPECT_EQ(client.error().display(), *c.error);
      continue;
    }
    ASSERT_TRUE(client) << client.error().display();
    auto reply = client->post(5s, "/echo", nlohmann::json::object());
    ASSERT_TRUE(reply);
    // The reply echoes the header: masked like every reply.
    EXPECT_EQ((*reply)["data"], "Bearer [REDACTED]");
    EXPECT_EQ(engine.requests_to("/echo").back().header("authorization"),
              "Bearer " + std::string(core::trim(c.content)));
  }
}

// A client connected to a fake engine published under a fresh root.
struct Connected {
  TempDir root;
  FakeEngine engine;
  std::optional<RuntimeClient> client;

  explicit Connected(std::string credential = "s3cr3t") {
    engine.publish(root.path(), credential);
    auto paths = core::StoragePaths::create(root.path());
    auto probed = probe_engine_runtime(paths);
    EXPECT_TRUE(probed);
    auto loaded = load_operator_client(*probed, paths.mcp_auth_file);
    EXPECT_TRUE(loaded);
    client.emplace(std::move(*loaded));
  }
};

TEST(Post, SendsTheBodyCompactlyWithTheCredential) {
  Connected c;
  c.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "ready"}}));
  auto reply = c.client->post(5s, "/assistant/sessions/status", {{"session_id", "x"}, {"host_id", "h"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"]["status"], "ready");
  auto sent = c.engine.requests_to("/assistant/sessions/status").at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"host_id":"h","session_id":"x"})");
  EXPECT_EQ(sent.header("authorization"), "Bearer s3cr3t");
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST(Post, SuccessBodiesAreAnyJsonValue) {
  struct Case {
    std::string body;
    std::optional<nlohmann::json> value;
  };
  const Case cases[] = {
      {"null", nlohmann::json()},
      {"[] \n", nlohmann::json::array()},
      {R"({"data":1})", nlohmann::json{{"data", 1}}},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"1 2", std::nullopt},
  };
  Connected c;
  for (const auto& k : cases) {
    c.engine.on("/r", FakeEngine::Reply{200, k.body, {}});
    auto reply = c.client->post(5s, "/r", nlohmann::json::object());
    if (k.value) {
      ASSERT_TRUE(reply) << k.body;
      EXPECT_EQ(*reply, *k.value);
    } else {
      ASSERT_FALSE(reply) << k.body;
      EXPECT_EQ(reply.error().kind, RuntimeError::Kind::InvalidResponse);
      EXPECT_TRUE(reply.error().text.starts_with("runtime returned malformed JSON: ")) << reply.error().text;
    }
  }
}

TEST(Post, ErrorRepliesBecomeHttpErrors) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::string code;
    std::string message;
    bool remote;
    std::optional<nlohmann::json> details;
  };
  const std::string non_json = "runtime returned a non-JSON error response";
  const Case cases[] = {
      {"plain",
       404,
       R"({"error":"no such session","code":"not_found"})",
       "not_found",
       "no such session",
       false,
       {}},
      {"text body", 500, "Internal Server Error", "invalid_error_response", non_json, false, {}},
      {"empty body", 502, "", "invalid_error_response", non_json, false, {}},
      {"numeric code", 400, R"({"error":"x","code":7})", "invalid_error_response", non_json, false, {}},
      {"duplicate code", 400, R"({"code":"a","code":"b"})", "invalid_error_response", non_json, false, {}},
      {"trailing data", 400, R"({"code":"a"} x)", "invalid_error_response", non_json, false, {}},
      {"error wins", 409, R"({"error":"e","message":"m","code":"conflict"})", "conflict", "e", false, {}},
      {"message", 409, R"({"message":"m","code":"conflict"})", "conflict", "m", false, {}},
      {"code only", 400, R"({"code":"bad","error":null})", "bad", non_json, false, {}},
      {"remote true", 502, R"({"error":"e","code":"host_offline","details":{"remote":true}})", "host_offline",
       "e", true, nlohmann::json{{"remote", true}}},
      {"remote text", 502, R"({"error":"e","code":"c","details":{"remote":"true"}})", "c", "e", false,
       nlohmann::json{{"remote", "true"}}},
      {"remote code",
       400,
       R"({"error":"e","code":"operator_run_remote_unsupported"})",
       "operator_run_remote_unsupported",
       "e",
       true,
       {}},
  };
  Connected c;
  for (const auto& k : cases) {
    c.engine.on("/r", FakeEngine::Reply{k.status, k.body, {}});
    auto reply = c.client->post(5s, "/r", nlohmann::json::object());
    ASSERT_FALSE(reply) << k.name;
    const auto& e = reply.error();
    EXPECT_EQ(e.kind, RuntimeError::Kind::Http) << k.name;
    EXPECT_EQ(e.status, k.status) << k.name;
    EXPECT_EQ(e.code, k.code) << k.name;
    EXPECT_EQ(e.text, k.message) << k.name;
    EXPECT_EQ(e.remote, k.remote) << k.name;
    EXPECT_EQ(e.details.has_value(), k.details.has_value()) << k.name;
    if (k.details && e.details) {
      EXPECT_EQ(e.details->get(), *k.details) << k.name;
    }
  }
}

TEST(Post, TheCredentialNeverComesBack) {
  Connected c("tok");
  c.engine.on("/ok", FakeEngine::data({{"note", "tok and tok"},
                                       {"tok", nlohmann::json::array({"a-tok", {{"k", "xtoky"}}})}}));
  c.engine.on("/fail", FakeEngine::json(403, {{"error", "bad tok"},
                                              {"code", "tok_code"},
                                              {"details", {{"tok", nlohmann::json::array({"tok"})}}}}));
  auto ok = c.client->post(5s, "/ok", nlohmann::json::object());
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      ok->dump(),
      R"({"data":{"[REDACTED]":["a-[REDACTED]",{"k":"x[REDACTED]y"}],"note":"[REDACTED] and [REDACTED]"}})");
  auto failed = c.client->post(5s, "/fail", nlohmann::json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "bad [REDACTED]");
  EXPECT_EQ(failed.error().code, "[REDACTED]_code");
  EXPECT_EQ(failed.error().details->get().dump(), R"({"[REDACTED]":["[REDACTED]"]})");
  EXPECT_EQ(c.client->redact_text("tokentok"), "[REDACTED]en[REDACTED]");
}

TEST(Post, SlowRefusedAndOversizedReplies) {
  Connected c;
  auto slow = FakeEngine::data(1);
  slow.delay = 3s;
  c.engine.on("/slow", slow);
  auto started = std::chrono::steady_clock::now();
  auto timed_out = c.client->post(150ms, "/slow", nlohmann::json::object());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, RuntimeError::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // Just over the 16 MiB limit: refused, not held.
  c.engine.on("/big", FakeEngine::Reply{200, std::string(16 * 1024 * 1024 + 1, ' '), {}});
  auto big = c.client->post(10s, "/big", nlohmann::json::object());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, RuntimeError::Kind::Transport);

  c.engine.stop();
  auto refused = c.client->post(2s, "/slow", nlohmann::json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RuntimeError::Kind::Transport);
}

TEST(Post, CancellingTheTokenEndsARequestInFlight) {
  Connected c;
  auto slow = FakeEngine::data(1);
  slow.delay = 5s;
  c.engine.on("/slow", slow);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    c.client->cancel_token().cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto reply = c.client->post(10s, "/slow", nlohmann::json::object());
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, RuntimeError::Kind::Transport);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(PortCheck, OnlyAnAcceptedConnectionCounts) {
  TempDir root;
  FakeEngine engine;
  auto file = root.write("mcp-port", " " + std::to_string(engine.port()) + "\n");
  EXPECT_EQ(loopback_port_listening(file), engine.port());
  root.write("mcp-port", std::to_string(closed_port()));
  EXPECT_EQ(loopback_port_listening(file), std::nullopt);
  root.write("mcp-port", "0");
  EXPECT_EQ(loopback_port_listening(file), std::nullopt);
  root.write("mcp-port", "junk");
  EXPECT_EQ(loopback_port_listening(file), std::nullopt);
  EXPECT_EQ(loopback_port_listening(root.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::cli::commands
