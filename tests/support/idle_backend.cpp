#include "support/idle_backend.hpp"

#include <memory>
#include <stdexcept>

namespace tesmari::test_support {

platform::ChildProcess idle_child(const boost::asio::any_io_executor& executor) {
  const platform::SpawnRequest request{.program = "sleep",
                                       .args = {"60"},
                                       .env = {},
                                       .working_dir = std::nullopt,
                                       .output = platform::OutputMode::Null};
  auto child = platform::ChildProcess::spawn(executor, request);
  if (!child) throw std::runtime_error("cannot start sleep: " + child.error().message);
  return std::move(*child);
}

engine::process::BackendProcess idle_backend(const boost::asio::any_io_executor& executor,
                                             std::uint16_t port, std::chrono::seconds age) {
  return engine::process::BackendProcess{
      .host = "127.0.0.1",
      .started_at = std::chrono::steady_clock::now() - age,
      .api_key_slot = std::make_shared<engine::process::ApiKeySlot>(),
      .child = idle_child(executor),
      .port = port};
}

engine::recipe::Recipe named_recipe(const std::string& name, const std::string& model,
                                    engine::recipe::BackendKind kind) {
  engine::recipe::Recipe recipe;
  recipe.name = name;
  recipe.path = "/recipes/" + name + ".toml";
  recipe.backend = kind;
  recipe.model = model;
  recipe.source_name = name;
  return recipe;
}

}  // namespace tesmari::test_support
