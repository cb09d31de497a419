/*
 * Checks how the options of "serve" are laid over a loaded configuration: a given option replaces
 * its setting, and an absent one leaves it as it was. Each case compares whole configurations, so
 * a change to the wrong setting shows up too.
 */
#include "main/serve_command.hpp"

#include <iterator>

#include <gtest/gtest.h>

namespace tesmari::main {
namespace {

// A configuration where every setting differs from its default, with all switches on.
config::DaemonConfig configured() {
  config::DaemonConfig config;
  config.daemon_port = 12000;
  config.backend_port_base = 12001;
  config.backend_host = "10.0.0.2";
  config.keepalive_secs = 60;
  config.auto_load = true;
  config.auto_evict = true;
  config.verbose = true;
  config.allow_custom_binaries = true;
  return config;
}

// An absent switch leaves a configured true alone: the command line cannot turn one off.
TEST(ApplyServeOptions, NoOptionsKeepTheConfigurationAsLoaded) {
  // Runs from the defaults and from a configuration with other values, so an option default
  // written over a loaded setting would be noticed.
  for (const config::DaemonConfig& loaded : {config::DaemonConfig{}, configured()}) {
    config::DaemonConfig config = loaded;
    apply_serve_options(config, commands::Serve{});
    EXPECT_EQ(config, loaded);
  }
}

TEST(ApplyServeOptions, EachGivenOptionChangesOnlyItsSetting) {
  struct Case {
    commands::Serve options;
    // Makes by hand, on a copy, the one change the options should cause.
    void (*expect)(config::DaemonConfig&);
  };
  // Zero and a text that is no valid host are taken as given: nothing is checked or replaced at
  // this step.
  const Case cases[] = {
      {{.port = 9000}, [](config::DaemonConfig& c) { c.daemon_port = 9000; }},
      {{.vllm_port = 9100}, [](config::DaemonConfig& c) { c.backend_port_base = 9100; }},
      {{.vllm_host = "not a host"}, [](config::DaemonConfig& c) { c.backend_host = "not a host"; }},
      {{.keepalive = 0}, [](config::DaemonConfig& c) { c.keepalive_secs = 0; }},
      {{.auto_load = true}, [](config::DaemonConfig& c) { c.auto_load = true; }},
      {{.auto_evict = true}, [](config::DaemonConfig& c) { c.auto_evict = true; }},
      {{.verbose = true}, [](config::DaemonConfig& c) { c.verbose = true; }},
      {{.allow_custom_binaries = true},
       [](config::DaemonConfig& c) { c.allow_custom_binaries = true; }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& test = cases[i];
    config::DaemonConfig config;
    // Starts the switch at false, so that its case has a visible change to make.
    config.auto_load = false;
    config::DaemonConfig expected = config;
    test.expect(expected);
    apply_serve_options(config, test.options);
    EXPECT_EQ(config, expected);
  }
}

}  // namespace
}  // namespace tesmari::main
