#pragma once
// The fake back-end's command line and switches (see main.cpp for the list).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace fake_backend {

class Settings {
 public:
  Settings(int argc, char** argv);

  std::string host() const;
  std::uint16_t port() const;

  // A switch: the flag "--fake-NAME" (its value, or "" when bare), else the environment
  // variable FAKE_BACKEND_NAME (upper case, '-' as '_').
  std::optional<std::string> get(const std::string& name) const;
  bool is_on(const std::string& name) const;
  std::uint64_t number(const std::string& name, std::uint64_t fallback) const;
  std::optional<std::uint64_t> number(const std::string& name) const;
  std::string text(const std::string& name, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> flags_;  // name without "--" to value
};

}  // namespace fake_backend
