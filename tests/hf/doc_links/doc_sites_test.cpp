#include "hf/doc_links/doc_sites.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::hf::doc_links {
namespace {

using test_support::ScopedEnv;

TEST(DocSites, DefaultsToThePublicSites) {
  ScopedEnv vllm("TESMARI_VLLM_DOCS_URL", std::nullopt);
  ScopedEnv unsloth("TESMARI_UNSLOTH_DOCS_URL", " ");
  const DocSites sites = doc_sites();
  EXPECT_EQ(sites.vllm.text(), "https://docs.vllm.ai");
  EXPECT_EQ(sites.unsloth.text(), "https://unsloth.ai");
  EXPECT_EQ(sites.fetch_timeout, std::chrono::seconds(10));
}

TEST(DocSites, TakesTheOriginOfEachSetting) {
  ScopedEnv vllm("TESMARI_VLLM_DOCS_URL", " http://127.0.0.1:8081/ignored/path ");
  ScopedEnv unsloth("TESMARI_UNSLOTH_DOCS_URL", "https://Docs.Example");
  const DocSites sites = doc_sites();
  EXPECT_EQ(sites.vllm, (net::HttpOrigin{"http", "127.0.0.1", 8081}));
  EXPECT_EQ(sites.unsloth.text(), "https://docs.example");
}

TEST(DocSites, WarnsAboutASettingThatIsNoWebAddress) {
  test_support::LogCapture log;
  ScopedEnv vllm("TESMARI_VLLM_DOCS_URL", "docs.internal");
  ScopedEnv unsloth("TESMARI_UNSLOTH_DOCS_URL", "file:///srv/docs");
  const DocSites sites = doc_sites();
  EXPECT_EQ(sites.vllm.text(), "https://docs.vllm.ai");
  EXPECT_EQ(sites.unsloth.text(), "https://unsloth.ai");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "TESMARI_VLLM_DOCS_URL is not an http or https URL: docs.internal; using "
                "https://docs.vllm.ai",
                "TESMARI_UNSLOTH_DOCS_URL is not an http or https URL: file:///srv/docs; using "
                "https://unsloth.ai"}));
}

}  // namespace
}  // namespace tesmari::hf::doc_links
