#include "engine/process/lms_status.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::engine::process {

std::optional<std::uint16_t> lms_running_port(std::string_view status_output) {
  const std::size_t brace = status_output.find('{');
  const std::string_view document =
      brace == std::string_view::npos ? status_output : status_output.substr(brace);
  const auto parsed = util::parse_json(document);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& status = *parsed;
  const auto running = status.find("running");
  const auto port = status.find("port");
  if (running == status.end() || !running->is_boolean() || !running->get<bool>())
    return std::nullopt;
  if (port == status.end() || !port->is_number_unsigned()) return std::nullopt;
  const auto number = port->get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

}  // namespace tesmari::engine::process
