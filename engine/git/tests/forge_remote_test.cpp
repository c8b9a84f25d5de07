#include "engine/git/forge_remote.hpp"

#include <gtest/gtest.h>

namespace tavrin::engine::forge {
namespace {

TEST(ForgeRemoteTest, UrlsAndScpLikeAddresses) {
  EXPECT_EQ(git::parse_forge_remote("ssh://git@GitHub.COM:2222/Org/Repo.git/"),
            (git::ForgeRemote{"github.com", "Org/Repo", 2222, true}));
  EXPECT_EQ(git::parse_forge_remote(" https://github.com/org/repo "),
            (git::ForgeRemote{"github.com", "org/repo", {}, false}));
  EXPECT_EQ(git::parse_forge_remote("https://github.com:443/org/repo"),
            (git::ForgeRemote{"github.com", "org/repo", {}, false}));
  EXPECT_EQ(git::parse_forge_remote("http://x:8080/a/b/c"), (git::ForgeRemote{"x", "a/b/c", 8080, false}));
  EXPECT_EQ(git::parse_forge_remote("https://user:pw@x/a"), (git::ForgeRemote{"x", "a", {}, true}));
  EXPECT_EQ(git::parse_forge_remote("https://:pw@x/a"), (git::ForgeRemote{"x", "a", {}, true}));
  EXPECT_EQ(git::parse_forge_remote("git@GitLab.com:group/sub/repo.git"),
            (git::ForgeRemote{"gitlab.com", "group/sub/repo", {}, true}));
  for (std::string_view not_remote :
       {"", "host:org/repo", "ftp://x/a", "ext::ssh x", "fd::3", "../other-repo", "./x", "/srv/repo.git",
        "FILE:///srv/x", "https://x/.git", "https://x/", "git@x:/", "git@x y:org/repo", "@x:repo",
        "https:///path", "https://x:99999/a"}) {
    EXPECT_EQ(git::parse_forge_remote(not_remote), std::nullopt) << not_remote;
  }
}

TEST(ForgeRemoteTest, Masking) {
  EXPECT_EQ(git::mask_remote_credentials("ssh://git@host:2222/org/repo.git"),
            "ssh://***@host:2222/org/repo.git");
  EXPECT_EQ(git::mask_remote_credentials("https://u:secret@host/x"), "https://***@host/x");
  EXPECT_EQ(git::mask_remote_credentials(" git@Host:org/repo.git "), "***@Host:org/repo.git");
  EXPECT_EQ(git::mask_remote_credentials("https://host/x"), "https://host/x");
  EXPECT_EQ(git::mask_remote_credentials("/local/path"), "/local/path");

  std::string url = "https://u:secret@host/x.git";
  EXPECT_EQ(git::redact_remote_in_message("fatal: could not read from " + url + " (" + url + ")", url),
            "fatal: could not read from https://***@host/x.git (https://***@host/x.git)");
  EXPECT_EQ(git::redact_remote_in_message("fatal: https://host/x", "https://host/x"),
            "fatal: https://host/x");
}

}  // namespace
}  // namespace tavrin::engine::forge
