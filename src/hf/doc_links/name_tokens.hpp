#pragma once
// Page addresses and model names reduced to lists of name tokens, so that a model can be
// paired with the documentation page about it ("Qwen/Qwen2.5-VL-7B-Instruct" and
// ".../Qwen2.5-VL.html" both give qwen2.5, vl).

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::hf::doc_links {

// Removed from model names, each at most once, in this order.
inline constexpr std::array<std::string_view, 11> kModelNameSuffixes = {
    "-awq", "-gptq", "-fp8", "-4bit", "-8bit", "-gguf", "-bnb", "-instruct", "-chat", "-it", "-hf"};
// Removed from page names: the same without "-bnb".
inline constexpr std::array<std::string_view, 10> kPageNameSuffixes = {
    "-awq", "-gptq", "-fp8", "-4bit", "-8bit", "-gguf", "-instruct", "-chat", "-it", "-hf"};

// Goes through `suffixes` once in order and removes each one that the text, as it
// stands at that moment, ends with: "x-instruct-awq" becomes "x", "x-awq-instruct"
// becomes "x-awq".
std::string strip_suffixes(std::string_view text, std::span<const std::string_view> suffixes);

// The text before its last "-" when what follows it is a number and a "b" ("qwen2.5-7b"
// gives "qwen2.5"; "phi-3-mini" and "model-b" stay whole).
std::string_view trim_size_suffix(std::string_view text);

// The tokens of a page URL's last path segment: ".html" removed, lower-cased, a leading
// "how-to-run-" removed, page suffixes and the size removed, split at "-".
std::vector<std::string> page_key(std::string_view url);

// The tokens of a model's last path segment: lower-cased, model suffixes and the size
// removed, split at "-".
std::vector<std::string> normalise_model_name(std::string_view model);

}  // namespace tesmari::hf::doc_links
