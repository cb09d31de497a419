#pragma once
// What the fuzz targets share: splitting one input into the several texts a target
// needs, a scratch directory for the surfaces that read files, and the check that turns
// a broken promise into a crash the fuzzer reports.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tesmari::fuzz {

// The input as text, split at every line "%%" (the line feeds around it are dropped).
// Seeds use it to give a target a recipe and a body, or a recipe and its parents.
inline constexpr std::string_view kPartSeparator = "\n%%\n";
std::vector<std::string_view> split_parts(std::string_view input);

// The bytes of a fuzz input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A directory of this process, created on first use and removed at exit. The first call
// also points the configuration and system directories there, so that nothing a target
// runs reads or creates files of the user or the machine.
const std::filesystem::path& scratch_dir();

// Writes `text` to `name` in the scratch directory and returns its path.
std::filesystem::path write_scratch_file(std::string_view name, std::string_view text);

// Aborts with `what` on standard error when `holds` is false.
void check(bool holds, std::string_view what);

}  // namespace tesmari::fuzz
