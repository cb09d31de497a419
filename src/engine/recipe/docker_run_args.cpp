/*
 * Assembles the argument list that starts a back-end container, and the host folder to mount as
 * its model cache.
 */
#include "engine/recipe/docker_run_args.hpp"

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/backend_kind.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {

std::string host_hf_cache_dir() {
  const auto home = config::home_dir();
  if (!home) return std::string(kContainerHfHome);
  return util::path_text(*home / ".cache" / "huggingface");
}

std::vector<std::string> docker_run_args(const config::DaemonConfig& config, std::string_view image,
                                         std::string_view cache_dir) {
  const std::string& host = config.backend_host;
  // The colons of an IPv6 address would blend with those separating host and ports. "::1" with
  // port 9000 becomes "[::1]:9000:8000"; an address already in brackets is left alone.
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  std::string publish = fmt::format("{}:{}:{}", bare_ipv6 ? fmt::format("[{}]", host) : host,
                                    config.backend_port_base, kContainerListenPort);
  // The image has to stay last: docker takes words after it as the container's command, so further
  // docker options belong before it and server arguments after it.
  return {"run",
          "--rm",
          "--ipc",
          "host",
          "--gpus",
          "all",
          "--ulimit",
          "memlock=-1",
          "--ulimit",
          "stack=67108864",
          "-p",
          std::move(publish),
          "-e",
          fmt::format("HF_HOME={}", kContainerHfHome),
          "-e",
          "HF_XET_HIGH_PERFORMANCE=1",
          "-v",
          fmt::format("{}:{}", cache_dir, kContainerHfHome),
          std::string(image)};
}

}  // namespace tesmari::engine::recipe
