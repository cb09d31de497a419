#pragma once
// The event filter of the logging facade, read from TESMARI_LOG.
//
// Grammar: comma-separated directives, each `target=level`, a bare `level`, or a bare
// `target` (all levels of that target). A target matches every target that begins with
// it; the longest matching target wins; a bare level covers whatever no target matched;
// an event nothing matches is dropped. Levels: trace, debug, info, warn, error, off.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.hpp"

namespace tesmari::log {

class LogFilter {
 public:
  // nullopt when any directive does not parse.
  static std::optional<LogFilter> parse(std::string_view directives);
  // "tesmari=info": the program's own events at INFO and above, nothing else.
  static LogFilter default_filter();
  // The filter from the variable's value; the default when unset, empty or unparsable.
  static LogFilter from_env_value(const char* value);

  bool enabled(Level level, std::string_view target) const noexcept;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    int max_verbosity;   // -1 = off; otherwise events with verbosity <= this pass
  };
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace tesmari::log
