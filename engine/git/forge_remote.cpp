#include "engine/git/forge_remote.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "engine/git/code_points.hpp"

namespace tavrin::engine::git {

namespace {

std::string normalise_path(std::string_view path) {
  auto trim_slashes = [](std::string_view p) {
    while (p.starts_with('/')) p.remove_prefix(1);
    while (p.ends_with('/')) p.remove_suffix(1);
    return p;
  };
  path = trim_slashes(path);
  if (path.ends_with(".git")) path.remove_suffix(4);
  return std::string(trim_slashes(path));
}

bool is_local_form(std::string_view text) {
  return text.starts_with('/') || text.starts_with("./") || text.starts_with("../") ||
         text.starts_with("ext::") || text.starts_with("fd::") ||
         core::ascii_lower(text.substr(0, 5)) == "file:";
}

std::optional<ForgeRemote> parse_url(std::string_view text) {
  auto separator = text.find("://");
  std::string scheme = core::ascii_lower(text.substr(0, separator));
  if (scheme != "ssh" && scheme != "git" && scheme != "http" && scheme != "https") return std::nullopt;
  const bool special = scheme == "http" || scheme == "https";
  std::string_view rest = text.substr(separator + 3);
  auto authority_end = rest.find_first_of(special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  ForgeRemote remote;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    std::string_view password =
        colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    remote.has_credentials = !user.empty() || !password.empty();
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
    if (!port.empty()) port.remove_prefix(1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    unsigned value = static_cast<unsigned>(std::stoul(std::string(port)));
    if (value > 65535) return std::nullopt;
    bool default_port = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!default_port) remote.port = static_cast<std::uint16_t>(value);
  }
  remote.host = core::ascii_lower(host);
  std::string_view path = after.substr(0, after.find_first_of("?#"));
  remote.path = normalise_path(path);
  if (remote.path.empty()) return std::nullopt;
  return remote;
}

std::optional<ForgeRemote> parse_scp_like(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = text.substr(at + 1);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, colon);
  if (host.empty() || host.find('/') != std::string_view::npos) return std::nullopt;
  bool no_space = git::for_each_code_point(host, [](char32_t c) { return !core::is_unicode_white_space(c); });
  if (!no_space) return std::nullopt;
  ForgeRemote remote;
  remote.host = core::ascii_lower(host);
  remote.path = normalise_path(rest.substr(colon + 1));
  remote.has_credentials = true;
  if (remote.path.empty()) return std::nullopt;
  return remote;
}

}  // namespace

std::optional<ForgeRemote> parse_forge_remote(std::string_view remote) {
  std::string_view text = core::trim(remote);
  if (text.empty() || is_local_form(text)) return std::nullopt;
  if (text.find("://") != std::string_view::npos) return parse_url(text);
  return parse_scp_like(text);
}

std::string mask_remote_credentials(std::string_view remote) {
  std::string_view text = core::trim(remote);
  auto parsed = parse_forge_remote(text);
  if (!parsed || !parsed->has_credentials) return std::string(text);
  if (auto separator = text.find("://"); separator != std::string_view::npos) {
    std::string_view after = text.substr(separator + 3);
    if (auto at = after.rfind('@'); at != std::string_view::npos) {
      return std::string(text.substr(0, separator)) + "://***@" + std::string(after.substr(at + 1));
    }
  }
  if (auto at = text.rfind('@'); at != std::string_view::npos)
    return "***@" + std::string(text.substr(at + 1));
  return std::string(text);
}

std::string redact_remote_in_message(std::string_view message, std::string_view remote) {
  auto parsed = parse_forge_remote(remote);
  if (!parsed || !parsed->has_credentials || remote.empty()) return std::string(message);
  std::string masked = mask_remote_credentials(remote);
  std::string result;
  std::size_t begin = 0;
  for (auto at = message.find(remote); at != std::string_view::npos; at = message.find(remote, begin)) {
    result.append(message.substr(begin, at - begin));
    result += masked;
    begin = at + remote.size();
  }
  result.append(message.substr(begin));
  return result;
}

}  // namespace tavrin::engine::git
