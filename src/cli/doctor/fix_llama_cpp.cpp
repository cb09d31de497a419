/*
 * Prints one block of text: a first sentence that fits the machine, then the same build steps in
 * either case.
 */
#include "cli/doctor/fix_llama_cpp.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/doctor/find_on_path.hpp"

namespace tesmari::cli::doctor {
namespace {

// Fills both {0} places below, the clone command and the closing reference.
constexpr std::string_view kRepository = "https://github.com/ggml-org/llama.cpp";

}  // namespace

void fix_llama_cpp(Console& console) {
  std::string text = "--- llama.cpp ---\n";
  // Called for a row that is not Ok, so a program found on PATH is one whose version run failed.
  // PATH is searched again here because the row itself is not passed in.
  text += find_on_path("llama-server")
              ? "llama-server is present but broken (e.g. missing libmtmd.so or other shared "
                "libs).\n"
              : "llama-server is not installed (optional, only needed for GGUF models).\n";
  text += fmt::format(
      "\n"
      "  Recommended:\n"
      "    git clone {0} ~/bin/llama.cpp\n"
      "    cd ~/bin/llama.cpp\n"
      "    cmake -B build -DGGML_CUDA=ON\n"
      "    cmake --build build --config Release -j\n"
      "    sudo cmake --install build   # puts llama-server + libmtmd.so etc into /usr/local\n"
      "    sudo ldconfig\n"
      "\n"
      "  Then copy (or let cmake --install) so /usr/local/bin/llama-server works,\n"
      "  or use full path in recipes / set runtime.\n"
      "  See: {0}\n"
      "\n",
      kRepository);
  console.write_out(text);
}

}  // namespace tesmari::cli::doctor
