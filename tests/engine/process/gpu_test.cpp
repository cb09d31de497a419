#include "engine/process/gpu.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ParseGpuList, ReadsFiveFieldLinesAndZeroesWhatIsNoNumber) {
  const auto gpus = parse_gpu_list(
      "0, NVIDIA GeForce RTX 4090, 24564, 23000, 1234\n"
      "\n"
      "1, four, fields, only\n"
      "[N/A], Tesla T4, +15360, [N/A], 99999999999999999999999, extra\r\n"
      "2,  Spaced Name ,1,2,3");
  const std::vector<GpuInfo> expected{{0, "NVIDIA GeForce RTX 4090", 24564, 23000, 1234},
                                      {0, "Tesla T4", 0, 0, 0},
                                      {2, "Spaced Name", 1, 2, 3}};
  EXPECT_EQ(gpus, expected);
}

constexpr std::string_view kDetailedReport = R"(
==============NVSMI LOG==============
Attached GPUs                             : 2
GPU 00000000:01:00.0
    Processes
        Used GPU Memory                   : 555 MiB
        Process ID                        : 4242
            Type                          : C
            Used GPU Memory               : 1000 MiB
        Process ID                        : [N/A]
            Used GPU Memory               : 777 MiB
        Process ID                        : 5151
            Used GPU Memory               : [N/A]
GPU 00000000:02:00.0
    Processes
        Process ID                        : 4242
            Used GPU Memory               : 2000 MiB
        Process ID                        : 6161
            Used GPU Memory               : 0 MiB
)";

TEST(ProcessVram, SumsTheReportAndTakesTheLargerOfBothQueries) {
  ProcessVramTable table;
  add_detailed_report(table, kDetailedReport);
  add_compute_apps(table, "4242, 1000\n4242, 2000\n7070, 300\n7070, 500\n8080, [N/A]\nbad line\n");
  EXPECT_EQ(vram_of(table, 4242), 3000u);  // 1000 + 2000 from the report beat the row of 2000
  EXPECT_EQ(vram_of(table, 7070), 500u);   // only in the CSV query: its largest row
  EXPECT_EQ(vram_of(table, 5151), std::nullopt);
  EXPECT_EQ(vram_of(table, 6161), std::nullopt);  // listed with 0 MiB
  EXPECT_EQ(vram_of(table, 8080), std::nullopt);
  EXPECT_EQ(vram_of(table, 1), std::nullopt);
}

// Runs the queries against the fake nvidia-smi with fixture files in a temporary folder.
class FakeNvidiaSmi : public ::testing::Test {
 protected:
  void SetUp() override {
    write("gpus.csv", "0, NVIDIA A100, 81920, 80000, 1920\n1, NVIDIA A100, 81920, 81000, 920\n");
    write("pids.txt", std::string(kDetailedReport));
    write("apps.csv", "4242, 2500\n");
    ::setenv("FAKE_NVIDIA_SMI_GPUS", (dir_.path() / "gpus.csv").c_str(), 1);
    ::setenv("FAKE_NVIDIA_SMI_PIDS", (dir_.path() / "pids.txt").c_str(), 1);
    ::setenv("FAKE_NVIDIA_SMI_APPS", (dir_.path() / "apps.csv").c_str(), 1);
    ::setenv("FAKE_TOOL_LOG", (dir_.path() / "calls.log").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"FAKE_NVIDIA_SMI_GPUS", "FAKE_NVIDIA_SMI_PIDS", "FAKE_NVIDIA_SMI_APPS",
                             "FAKE_TOOL_LOG", "FAKE_NVIDIA_SMI_EXIT", "FAKE_NVIDIA_SMI_SLEEP"}) {
      ::unsetenv(name);
    }
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name) << text;
  }
  std::string calls() const {
    std::ifstream in(dir_.path() / "calls.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string program() { return (test_support::fake_tools_dir() / "nvidia-smi").string(); }

  static std::vector<GpuInfo> gpus(std::chrono::milliseconds limit = kNvidiaSmiLimit) {
    return test_support::run_async([&](asio::io_context&) { return list_gpus_using(program(), limit); });
  }

  test_support::TempDir dir_;
};

TEST_F(FakeNvidiaSmi, ListsGpusAndMeasuresAProcess) {
  const auto list = gpus();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (GpuInfo{1, "NVIDIA A100", 81920, 81000, 920}));
  const auto vram = test_support::run_async(
      [&](asio::io_context&) { return process_vram_mb_using(4242, program(), kNvidiaSmiLimit); });
  EXPECT_EQ(vram, 3000u);
  EXPECT_EQ(calls(),
            "nvidia-smi --query-gpu=index,name,memory.total,memory.free,memory.used "
            "--format=csv,noheader,nounits\n"
            "nvidia-smi -q -d PIDS\n"
            "nvidia-smi --query-compute-apps=pid,used_memory --format=csv,noheader,nounits\n");
}

TEST_F(FakeNvidiaSmi, GivesNothingOnFailureHangOrAbsence) {
  ::setenv("FAKE_NVIDIA_SMI_EXIT", "9", 1);
  EXPECT_TRUE(gpus().empty());
  ::unsetenv("FAKE_NVIDIA_SMI_EXIT");

  ::setenv("FAKE_NVIDIA_SMI_SLEEP", "30", 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gpus(300ms).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ::unsetenv("FAKE_NVIDIA_SMI_SLEEP");

  const auto missing = test_support::run_async(
      [](asio::io_context&) { return list_gpus_using("tesmari-no-nvidia-smi", kNvidiaSmiLimit); });
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace tesmari::engine::process
