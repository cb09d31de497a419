// Launch-script import: the same text read as a bash script and as a Windows batch file.
// A recipe imported from either is written out and must load back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/recipe/import_bat.hpp"
#include "engine/recipe/import_script.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/recipe_to_toml.hpp"
#include "engine/recipe/render_args.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {
using namespace tesmari;
using namespace tesmari::engine::recipe;

void check_written(const std::expected<Recipe, EngineError>& imported) {
  if (!imported) return;
  (void)render_args(*imported);
  fuzz::check(load_recipe_text(imported->path, recipe_to_toml(*imported)).has_value(),
              "an imported recipe is written as text that does not load back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_written(import_shell_script(fuzz::write_scratch_file("launch.sh", text)));
  check_written(import_bat_script(fuzz::write_scratch_file("launch.bat", text)));
  return 0;
}
