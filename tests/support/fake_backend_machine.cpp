#include "support/fake_backend_machine.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "engine/recipe/load_recipe.hpp"
#include "support/test_paths.hpp"

namespace tesmari::test_support {

FakeBackendMachine::FakeBackendMachine() {
  const std::string fake = fake_backend_program();
  tree_.write("config/config.toml", fmt::format("[paths]\nllama-server = \"{0}\"\n\n"
                                                "[runtimes.fake]\npath = \"{0}\"\n\n"
                                                "[runtimes.lms]\npath = \"{1}\"\n",
                                                fake, (fake_tools_dir() / "lms").string()));
}

engine::recipe::Recipe FakeBackendMachine::recipe(std::string_view name,
                                                  std::string_view toml) const {
  const auto path = tree_.user(fmt::format("{}.toml", name), toml);
  auto recipe = engine::recipe::load_recipe(path, 0);
  if (!recipe) throw std::runtime_error(engine::recipe::fmt_engine_error(recipe.error()));
  return std::move(*recipe);
}

}  // namespace tesmari::test_support
