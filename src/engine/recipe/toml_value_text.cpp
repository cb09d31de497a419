#include "engine/recipe/toml_value_text.hpp"

#include "util/float_text.hpp"
#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {

std::string fmt_toml_value(const TomlValue& value) {
  return std::visit(util::Overloaded{
                        [](bool flag) { return std::string(flag ? "true" : "false"); },
                        [](std::int64_t integer) { return std::to_string(integer); },
                        [](double number) { return util::shortest_positional(number); },
                        [](const std::string& text) { return text; },
                    },
                    value);
}

}  // namespace tesmari::engine::recipe
