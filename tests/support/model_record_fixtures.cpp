#include "support/model_record_fixtures.hpp"

#include <memory>
#include <stdexcept>

#include "support/spawn_now.hpp"

namespace tesmari::test_support {

namespace {

constexpr const char* kHost = "127.0.0.1";

}  // namespace

platform::ChildProcess idle_child(const boost::asio::any_io_executor& executor) {
  const platform::SpawnRequest request{.program = "sleep",
                                       .args = {"60"},
                                       .env = {},
                                       .working_dir = std::nullopt,
                                       .output = platform::OutputMode::Null};
  auto child = spawn_now(executor, request);
  if (!child) throw std::runtime_error("cannot start sleep: " + child.error().message);
  return std::move(*child);
}

engine::recipe::Recipe named_recipe(const std::string& name, engine::recipe::BackendKind kind) {
  engine::recipe::Recipe recipe;
  recipe.name = name;
  recipe.path = "/recipes/" + name + ".toml";
  recipe.backend = kind;
  recipe.model = "org/" + name;
  recipe.source_name = name;
  return recipe;
}

daemon::server::LoadedModel loaded_model(const boost::asio::any_io_executor& executor,
                                         const std::string& name, std::uint16_t port,
                                         std::chrono::seconds age,
                                         std::optional<std::int64_t> runtime_context) {
  return daemon::server::LoadedModel{
      .runtime_context = runtime_context,
      .process =
          engine::process::BackendProcess{
              .recipe = named_recipe(name),
              .host = kHost,
              .started_at = std::chrono::steady_clock::now() - age,
              .api_key_slot = std::make_shared<engine::process::ApiKeySlot>(),
              .child = idle_child(executor),
              .port = port,
              .output_drain = nullptr},
      .last_used = std::chrono::steady_clock::now()};
}

daemon::server::LoadingModel loading_model(const std::string& name,
                                           std::optional<std::uint32_t> pid,
                                           std::chrono::steady_clock::duration age) {
  return daemon::server::LoadingModel{.recipe = named_recipe(name),
                                      .host = kHost,
                                      .pid = pid,
                                      .started = std::chrono::steady_clock::now() - age,
                                      .port = 11436};
}

daemon::server::UnloadingModel unloading_model(const std::string& name,
                                               std::optional<std::uint32_t> pid,
                                               std::chrono::steady_clock::duration age) {
  return daemon::server::UnloadingModel{
      .recipe = named_recipe(name),
      .host = kHost,
      .pid = pid,
      .since = std::chrono::steady_clock::now() - age,
      .status = engine::process::StopStatus(engine::process::kStoppingSigint),
      .port = 11437};
}

}  // namespace tesmari::test_support
