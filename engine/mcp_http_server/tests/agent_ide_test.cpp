#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "engine/debug/debug_service.hpp"
#include "engine/mcp_http_server/agent_ide/agent_file_guard.hpp"
#include "engine/projects/project.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using namespace mcp_http_server::agent_ide;

class AgentFileGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "work" / "src");
    tavrin::testing::write_file(dir_ / "work" / "src" / "main.cpp", "int main() {}\n");
    std::filesystem::create_directory_symlink(dir_ / "work", dir_ / "alias");
    std::filesystem::create_directory_symlink(dir_ / "work" / "src", dir_ / "work" / "linked");
    ASSERT_EQ(::mkfifo((dir_ / "work" / "pipe").c_str(), 0600), 0);
  }

  // The refusal of `path` for a session stored as `stored`, or its relative path.
  std::string resolve(std::string_view path, std::filesystem::path stored = {}) {
    if (stored.empty()) stored = dir_ / "work";
    auto resolved = resolve_agent_path(path, stored, std::filesystem::canonical(dir_ / "work"));
    if (!resolved)
      return fmt::format("{} {}: {}", resolved.error().status, resolved.error().code,
                         resolved.error().message);
    return resolved->second.string();
  }

  tavrin::testing::TempDir dir_{"tavrin-guard"};
};

TEST_F(AgentFileGuardTest, PathsAreConfinedToTheWorktree) {
  const std::string work = (dir_ / "work").string();
  struct Case {
    std::string path;
    std::string result;
  };
  const Case cases[] = {
      {"src/main.cpp", "src/main.cpp"},
      {"./src/./main.cpp", "src/main.cpp"},
      {work + "/src/main.cpp", "src/main.cpp"},
      {"../work/src/main.cpp",
       "403 path_not_allowed: ../work/src/main.cpp is outside the calling session's worktree"},
      {work, "400 not_a_file: " + work + " is not a regular file"},
      {"linked/main.cpp",
       "403 path_not_allowed: linked/main.cpp: goes through a symlink; agent tools never follow symlinks"},
      {"src/main.cpp/x", "404 file_not_found: src/main.cpp/x does not exist"},
      {"src", "400 not_a_file: src is not a regular file"},
      {"pipe", "400 not_a_file: pipe is not a regular file"},
      {"", "400 validation_error: path is required"},
      {std::string("src/ma\0in.cpp", 13), "400 validation_error: path contains NUL"},
      {"/etc/passwd", "403 path_not_allowed: /etc/passwd is outside the calling session's worktree"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.path), c.result) << c.path;

  // A worktree stored through a link: paths under its canonical form are
  // accepted and the absolute path is built on the stored form.
  const auto alias = dir_ / "alias";
  auto resolved =
      resolve_agent_path(work + "/src/main.cpp", alias, std::filesystem::canonical(dir_ / "work"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->first, alias / "src" / "main.cpp");
  EXPECT_EQ(open_beneath(alias, "src/main.cpp").error().kind, AgentFileError::Kind::Symlink);
  EXPECT_EQ(normalize_lexically("/a/./b/../c"), std::filesystem::path("/a/c"));
  EXPECT_FALSE(normalize_lexically("a/../.."));
}

class FakeDebug : public debug::DebugService {
 public:
  std::vector<debug::DebugSessionSummary> listable_summaries() override { return summaries; }
  Result<std::vector<debug::DebugThread>, debug::DebugError> threads(const std::string&) override {
    return std::vector<debug::DebugThread>{{1, "main"}, {2, "worker"}};
  }
  Result<std::vector<debug::DebugStackFrame>, debug::DebugError> stack_trace(const std::string&,
                                                                             std::int64_t thread) override {
    debug::DebugStackFrame frame;
    frame.id = thread * 10;
    frame.name = "f";
    return std::vector<debug::DebugStackFrame>{frame};
  }
  Result<std::vector<debug::DebugScope>, debug::DebugError> scopes(const std::string&,
                                                                   std::int64_t) override {
    return std::vector<debug::DebugScope>{
        {"Locals", 7, false}, {"Globals", 8, true}, {"Registers", std::nullopt, false}};
  }
  Result<std::vector<debug::DebugVariable>, debug::DebugError> variables(const std::string&,
                                                                         std::int64_t reference) override {
    ++variable_reads;
    std::vector<debug::DebugVariable> children(static_cast<std::size_t>(reference));
    for (auto& child : children) child = {"v", "1", std::nullopt, std::nullopt};
    return children;
  }
  Result<std::vector<debug::DebugOutputEntry>, debug::DebugError> output_tail(const std::string&,
                                                                              std::size_t lines) override {
    std::vector<debug::DebugOutputEntry> out;
    for (std::size_t i = 0; i < std::min<std::size_t>(lines, 150); ++i) out.push_back({"stdout", "x"});
    return out;
  }

  std::vector<debug::DebugSessionSummary> summaries;
  int variable_reads = 0;
};

class AgentIdeRoutesTest : public McpServerTest {
 protected:
  void SetUp() override { start_with(false); }

  void start_with(bool headless) {
    mcp_http_server::ServerHost host;
    if (!headless) host.debug = debug_;
    host.without_window = headless;
    start(host);
    engine::projects::ProjectRecord project;
    project.id = project_;
    project.name = "demo";
    project.repo_path = repo_.work().string();
    project.created_at = core::now();
    ASSERT_TRUE(
        core::atomic_write(paths_.projects / (project.id.to_string() + ".yaml"), core::write_yaml(project)));
    session_ = make_session();
    session_.item.working_directory = repo_.work().string();
    ctx_->persist_work_item(session_.item);
  }

  HttpResponse call(std::string_view route, std::string_view body) {
    return post(fmt::format("/ide/{}", route), body, session_.token);
  }

  debug::DebugSessionSummary summary(std::string id, std::string name, std::filesystem::path root,
                                     bool stopped) {
    debug::DebugSessionSummary s;
    s.session_id = std::move(id);
    s.name = std::move(name);
    s.adapter_type = "lldb";
    s.workspace_root = root.string();
    s.state = stopped ? "stopped" : "running";
    if (stopped) s.stopped_thread_id = 2;
    return s;
  }

  tavrin::testing::TestRepo repo_ = tavrin::testing::TestRepo::with_commit();
  std::shared_ptr<FakeDebug> debug_ = std::make_shared<FakeDebug>();
  Session session_;
};

TEST_F(AgentIdeRoutesTest, CredentialPathAndBodyRules) {
  auto by_operator = post("/ide/nowhere", "{}", ctx_->first_token());
  EXPECT_EQ(by_operator.status, 403);
  EXPECT_EQ(by_operator.json()["code"], "session_required");
  EXPECT_EQ(post("/ide/debug/sessions", "{}").status, 401);
  EXPECT_EQ(call("debug/sessions?x=1", "").json()["error"], "unknown ide endpoint");
  EXPECT_EQ(call("debug/sessions", "").status, 200);
  auto extra = call("debug/sessions", R"({"x":1})");
  EXPECT_EQ(extra.status, 400);
  EXPECT_EQ(extra.json()["error"], "unknown field `x`, there are no fields at line 1 column 4");
  EXPECT_TRUE(call("editor/open", R"({"path":"a","bogus":1})")
                  .json()["error"]
                  .get<std::string>()
                  .starts_with("unknown field `bogus`, expected one of `path`, `line`, `column`"));
}

TEST_F(AgentIdeRoutesTest, EditorOpenNeedsAWorkspaceRoot) {
  EXPECT_EQ(call("editor/open", R"({"path":"README.md","column":3})").json()["error"], "column needs a line");
  EXPECT_EQ(call("editor/open", R"({"path":"README.md","line":0,"column":0})").json()["error"],
            "line is 1-based and must be at least 1");
  auto receiver = ctx_->events.subscribe();
  auto opened = call("editor/open", R"({"path":"README.md","line":2})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.json()["data"]["path"], (repo_.work() / "README.md").string());
  EXPECT_TRUE(opened.json()["data"]["column"].is_null());
  auto notice = receiver.try_recv();
  ASSERT_TRUE(notice);
  EXPECT_EQ(std::get<EditorOpenRequested>(*notice).relative_path, "README.md");

  std::filesystem::create_directories(repo_.work() / "sub");
  tavrin::testing::write_file(repo_.work() / "sub" / "a.txt", "a");
  session_.item.working_directory = (repo_.work() / "sub").string();
  ctx_->persist_work_item(session_.item);
  EXPECT_EQ(call("editor/open", R"({"path":"a.txt"})").json()["code"], "workspace_required");
}

TEST_F(AgentIdeRoutesTest, BreakpointsAreSortedAndChecked) {
  auto set = call("debug/breakpoints", R"({"path":"README.md","lines":[12,3,12],"action":"set"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["data"]["lines"], nlohmann::json::array({3, 12}));
  EXPECT_EQ(call("debug/breakpoints", R"({"path":"README.md","lines":[1],"action":"Set"})").json()["error"],
            R"(action must be "set" or "clear")");
  nlohmann::json many{{"path", "README.md"}, {"lines", std::vector<int>(101, 1)}, {"action", "clear"}};
  EXPECT_EQ(call("debug/breakpoints", many.dump()).json()["error"],
            "lines must name between 1 and 100 lines");
  EXPECT_EQ(call("debug/breakpoints", R"({"path":"README.md","lines":[0],"action":"set"})").json()["error"],
            "lines are 1-based and must be at least 1");
}

TEST_F(AgentIdeRoutesTest, LaunchConfigurationsAreReadThroughTheGuard) {
  auto none = call("debug/configurations", "{}").json()["data"];
  EXPECT_EQ(none["exists"], false);
  EXPECT_EQ(none["configurations"], nlohmann::json::array());
  EXPECT_EQ(none["file"], (repo_.work() / ".tavrin" / "launch.json").string());

  const auto launch = repo_.work() / ".tavrin" / "launch.json";
  tavrin::testing::write_file(repo_.root() / "elsewhere.json", "{}");
  std::filesystem::create_directories(launch.parent_path());
  std::filesystem::create_symlink(repo_.root() / "elsewhere.json", launch);
  EXPECT_EQ(call("debug/configurations", "{}").json()["error"],
            ".tavrin/launch.json: goes through a symlink; agent tools never follow symlinks");
  std::filesystem::remove(launch);
  std::filesystem::create_hard_link(repo_.root() / "elsewhere.json", launch);
  EXPECT_EQ(call("debug/configurations", "{}").json()["error"],
            ".tavrin/launch.json is hard-linked; agent tools read only unlinked files");
  std::filesystem::remove(launch);
  tavrin::testing::write_file(launch, std::string(1048577, ' '));
  auto large = call("debug/configurations", "{}");
  EXPECT_EQ(large.status, 422);
  EXPECT_EQ(large.json()["error"], ".tavrin/launch.json is larger than 1048576 bytes");
  tavrin::testing::write_file(launch, "{}");
  EXPECT_EQ(call("debug/configurations", "{}").json()["code"], "not_available");
}

TEST_F(AgentIdeRoutesTest, HeadlessHostsHaveNoEditorOrDebugger) {
  start_with(true);
  EXPECT_EQ(call("debug/configurations", "{}").status, 200);
  EXPECT_EQ(call("debug/breakpoints", R"({"path":"README.md","lines":[1],"action":"set"})").json()["code"],
            "debug_unavailable");
  EXPECT_EQ(call("editor/open", R"({"path":"README.md"})").json()["code"], "desktop_required");
}

TEST_F(AgentIdeRoutesTest, DebuggerReadsStayInTheCallersWorktree) {
  std::filesystem::create_directories(repo_.root() / "sibling");
  debug_->summaries = {summary("s2", "b", repo_.work(), true), summary("s1", "b", repo_.work(), false),
                       summary("s3", "a", repo_.root() / "sibling", true)};
  auto sessions = call("debug/sessions", "{}").json()["data"]["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["sessionId"], "s1");
  EXPECT_EQ(sessions[1]["stoppedThreadId"], 2);

  EXPECT_EQ(call("debug/stack", R"({"session_id":"s3"})").json()["error"],
            "no live debug session s3 in this session's worktree; list them with tv_debug_sessions");
  EXPECT_EQ(call("debug/stack", R"({"session_id":"s2"})").json()["data"]["threadId"], 2);
  EXPECT_EQ(call("debug/stack", R"({"session_id":"s2","thread_id":1})").json()["data"]["frames"][0]["id"],
            10);
  EXPECT_EQ(call("debug/stack", R"({"session_id":"s1"})").status, 409);

  EXPECT_EQ(call("debug/variables", R"({"session_id":"s1"})").status, 400);
  EXPECT_EQ(call("debug/variables", R"({"session_id":"s1","frame_id":1,"variables_reference":2})").status,
            400);
  auto many = call("debug/variables", R"({"session_id":"s1","variables_reference":201})").json()["data"];
  EXPECT_EQ(many["variables"].size(), 200u);
  EXPECT_TRUE(many["truncated"]);
  EXPECT_FALSE(call("debug/variables", R"({"session_id":"s1","variables_reference":200})")
                   .json()["data"]["truncated"]);
  debug_->variable_reads = 0;
  auto scopes = call("debug/variables", R"({"session_id":"s1","frame_id":4})").json()["data"]["scopes"];
  EXPECT_EQ(scopes[0]["variables"].size(), 7u);
  EXPECT_TRUE(scopes[1]["variables"].is_null());
  EXPECT_TRUE(scopes[2]["variables"].is_null());
  EXPECT_EQ(debug_->variable_reads, 1);

  EXPECT_EQ(call("debug/output", R"({"session_id":"s1","lines":0})").status, 400);
  EXPECT_EQ(call("debug/output", R"({"session_id":"s1","lines":501})").json()["error"],
            "lines must be between 1 and 500");
  EXPECT_EQ(call("debug/output", R"({"session_id":"s1"})").json()["data"]["output"].size(), 100u);
}

}  // namespace
}  // namespace tavrin::engine::testing
