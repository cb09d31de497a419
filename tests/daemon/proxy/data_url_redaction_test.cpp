/*
 * Checks that long "data:" strings shrink to a readable prefix plus a note of their original size,
 * first on single strings, then through whole JSON documents. Inputs come from one padding helper,
 * so the expected byte counts are exact.
 */
#include "daemon/proxy/data_url_redaction.hpp"

#include <gtest/gtest.h>

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

// A "data:" string of exactly `size` bytes.
std::string data_url(std::string_view header, std::size_t size) {
  // The size must be at least the header's length, or the unsigned subtraction wraps around.
  return std::string(header) + std::string(size - header.size(), 'A');
}

TEST(ElideBase64, KeepsTheHeaderAndTheSize) {
  const std::string png_header = "data:image/png;base64,";
  EXPECT_EQ(elide_base64(data_url(png_header, 1000)),
            "data:image/png;base64,<base64 omitted, 1000 bytes>");
  // Together with the 128-byte case below, this fixes the limit; the count covers the whole
  // string, its 22-byte header included.
  EXPECT_EQ(elide_base64(data_url(png_header, 129)),
            "data:image/png;base64,<base64 omitted, 129 bytes>");
  // Short strings and other strings stay whole.
  EXPECT_EQ(elide_base64(data_url(png_header, 128)), data_url(png_header, 128));
  EXPECT_EQ(elide_base64(std::string(500, 'x')), std::string(500, 'x'));
  // The prefix match is case-sensitive.
  EXPECT_EQ(elide_base64("DATA:" + std::string(500, 'x')), "DATA:" + std::string(500, 'x'));
}

TEST(ElideBase64, CutsAHeaderlessUrlAtACharacterBoundary) {
  // With no comma to end a header, the first 30 bytes stay: 5 of "data:" and 25 of payload.
  EXPECT_EQ(elide_base64(data_url("data:", 200)),
            "data:" + std::string(25, 'A') + "<base64 omitted, 200 bytes>");
  // Bytes 28 to 30 hold "€" (three bytes), so the cut moves back before it.
  const std::string url = "data:" + std::string(23, 'A') + "\xE2\x82\xAC" + std::string(169, 'B');
  ASSERT_EQ(url.size(), 200u);
  EXPECT_EQ(elide_base64(url), "data:" + std::string(23, 'A') + "<base64 omitted, 200 bytes>");
}

TEST(RedactDataUrls, ShortensStringsAtAnyDepthButNotNames) {
  const std::string url = data_url("data:image/jpeg;base64,", 300);
  const json value = {{"messages",
                       {{{"content",
                          {json{{"type", "image_url"}, {"image_url", {{"url", url}}}},
                           json{{"type", "text"}, {"text", "data:short"}}}}}}},
                      {url, {url, 1, nullptr, true, 2.5}}};
  json expected = value;
  const std::string short_form = "data:image/jpeg;base64,<base64 omitted, 300 bytes>";
  expected["messages"][0]["content"][0]["image_url"]["url"] = short_form;
  // The lookup uses the full URL because member names must survive unshortened.
  expected[url][0] = short_form;
  EXPECT_EQ(redact_data_urls(value), expected);
  EXPECT_EQ(redact_data_urls(json(url)), json(short_form));
}

}  // namespace
}  // namespace tesmari::daemon::proxy
