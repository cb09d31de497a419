#pragma once
// Model download: the body of the `pull` command. HuggingFace's own command-line
// downloader fetches the model and decides where it is stored.

#include <string>

#include <boost/asio/awaitable.hpp>

namespace tesmari::hf::models {

// Runs "huggingface-cli download MODEL", or "hf download MODEL" when "huggingface-cli
// --help" does not succeed but "hf --help" does, with the console's output handed to
// it. `model` is passed on unchanged as one argument. Ctrl-C and termination requests
// are passed on to the downloader, which runs in its own process group.
//
// Writes "Downloading MODEL via PROGRAM..." before and "Download complete: MODEL" after
// a successful download on standard output, every failure on standard error ("Error:
// huggingface-cli not found." with the install hint, "Failed to run PROGRAM: ...",
// "Download failed with exit code: N", "...: signal N" for a downloader ended by a
// signal). Returns the exit status: 0 after a download, 1 after a failure.
boost::asio::awaitable<int> download_model(std::string model);

}  // namespace tesmari::hf::models
